# Recomputes the Signature Version 4 of requests with botocore's own signer (Debian's python3-botocore).
# One JSON object a line in: method, url (raw path and query as sent), headers (the signed ones, [name, value]),
# body (base64), access_key, secret_key, region, service, amz_date. One JSON object a line out: signature,
# canonical_request, string_to_sign, or error.
import base64
import json
import sys

from botocore.auth import SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.compat import HTTPHeaders
from botocore.credentials import Credentials

for line in sys.stdin:
    try:
        r = json.loads(line)
        req = AWSRequest(method=r["method"], url=r["url"], data=base64.b64decode(r["body"]))
        req.headers = HTTPHeaders()
        for name, value in r["headers"]:
            req.headers.add_header(name, value)
        req.context["timestamp"] = r["amz_date"]
        auth = SigV4Auth(Credentials(r["access_key"], r["secret_key"]), r["service"], r["region"])
        creq = auth.canonical_request(req)
        sts = auth.string_to_sign(req, creq)
        out = {"signature": auth.signature(sts, req), "canonical_request": creq, "string_to_sign": sts}
    except Exception as e:  # a request the signer cannot read is answered, not fatal
        out = {"error": repr(e)}
    sys.stdout.write(json.dumps(out) + "\n")
    sys.stdout.flush()
