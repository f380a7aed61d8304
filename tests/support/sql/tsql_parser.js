// Answers parse requests for the C++ tests, one JSON line in, one JSON line out:
//   {"op": "parse", "sql": "..."}  -> {"ok": true, "ast": ...} or {"ok": false, "error": "..."}
//   {"op": "expr", "ast": {...}}   -> {"ok": true, "sql": "..."}   (an expression written back as text)
// argv[2] is the node_modules folder the pinned parser was installed into.
'use strict';
const path = require('path');
const readline = require('readline');
const { Parser } = require(path.join(process.argv[2], 'node-sql-parser', 'build', 'transactsql'));

const parser = new Parser();
const opt = { database: 'transactsql' };

function answer(req) {
  try {
    if (req.op === 'parse') return { ok: true, ast: parser.astify(req.sql, opt) };
    if (req.op === 'expr') return { ok: true, sql: parser.exprToSQL(req.ast, opt) };
    return { ok: false, error: 'unknown op ' + req.op };
  } catch (e) {
    return { ok: false, error: String(e && e.message ? e.message : e) };
  }
}

const rl = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
rl.on('line', (line) => {
  let reply;
  try {
    reply = answer(JSON.parse(line));
  } catch (e) {
    reply = { ok: false, error: 'bad request: ' + e.message };
  }
  process.stdout.write(JSON.stringify(reply) + '\n');
});
