// Signs requests with the provider's Node SDK signer (oci-common) and prints their headers as JSON lines.
// Input on stdin: {"key": PEM, "passphrase": "...", "tenancy", "user", "fingerprint",
//                  "requests": [{"url": "...", "date": "..."}]}.
// The SDK signs "x-date" by default; the importer signs "date", so the list of signed headers is set to that.
const common = require("oci-common");

async function main() {
  let input = "";
  for await (const chunk of process.stdin) input += chunk;
  const cfg = JSON.parse(input);
  const provider = new common.SimpleAuthenticationDetailsProvider(
    cfg.tenancy, cfg.user, cfg.fingerprint, cfg.key, cfg.passphrase || null, null);
  common.DefaultRequestSigner.headersToSign = ["date", "(request-target)", "host"];
  const signer = new common.DefaultRequestSigner(provider);
  for (const r of cfg.requests) {
    const headers = new Map();
    const h = {
      has: (k) => headers.has(k.toLowerCase()),
      get: (k) => headers.get(k.toLowerCase()),
      set: (k, v) => headers.set(k.toLowerCase(), v),
    };
    h.set("date", r.date);
    await signer.signHttpRequest({ uri: r.url, method: "GET", headers: h });
    process.stdout.write(JSON.stringify({
      authorization: h.get("authorization"), host: h.get("host"), date: h.get("date") }) + "\n");
  }
}

main().catch((e) => { process.stderr.write(String(e && e.stack || e) + "\n"); process.exit(1); });
