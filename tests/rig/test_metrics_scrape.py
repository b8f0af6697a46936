"""The counters as a monitoring system reads them, from the real program: Prometheus' own
promtool on GET /metrics, a Prometheus server that scrapes the program and answers a query, and
the real replies of every route checked against the OpenAPI description the program serves.
(The counts of a known session are tests/rig/tst_metrics's; here only what the real program's
host port and HTTP front count.)

    python3 -m pytest -p vorlak_rig.pytest_plugin tests/rig/test_metrics_scrape.py --vorlak PATH
"""

import json
import re
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

import jsonschema
import pytest

POLLS = 5
SAMPLE = re.compile(r"^([a-z_]+)(\{[^}]*\})? (\S+)$")


pytestmark = pytest.mark.vorlak(args=["--http-port", "0"])


def http_port(sim):
    return int(re.search(r"HTTP listening on 127\.0\.0\.1:(\d+)", sim.stderr).group(1))


def get(sim, path):
    """(status, content type, body) of GET path."""
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{http_port(sim)}{path}", timeout=10) as r:
            return r.status, r.headers["Content-Type"], r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers["Content-Type"], e.read()


def samples(text):
    """{'name{labels}': value} of every sample line."""
    out = {}
    for line in text.splitlines():
        match = SAMPLE.match(line)
        if match:
            out[match.group(1) + (match.group(2) or "")] = float(match.group(3))
    return out


def poll(sim):
    """POLLS polls, on the host port, of a machine just powered on."""
    host = sim.host()
    for _ in range(POLLS):
        assert host.poll().state == "powered_on"


def test_the_program_s_own_counters_pass_promtool(vorlak):
    poll(vorlak)
    status, content_type, body = get(vorlak, "/metrics")
    assert (status, content_type) == (200, "text/plain; version=0.0.4; charset=utf-8")
    values = samples(body.decode())
    expected = {
        'vorlak_polls_total{status="powered_on"}': POLLS,
        "vorlak_host_connections": 1,
        "vorlak_host_connections_accepted_total": 1,
        'vorlak_received_bytes_total{link="tcp"}': POLLS * 4,
        'vorlak_http_requests_total{route="/metrics"}': 1,
    }
    assert {name: values.get(name) for name in expected} == expected
    check = subprocess.run([shutil.which("promtool") or "promtool", "check", "metrics"],
                           input=body, capture_output=True, timeout=60)
    assert check.returncode == 0, check.stdout.decode() + check.stderr.decode()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_a_prometheus_server_scrapes_the_polls(vorlak):
    poll(vorlak)
    port = free_port()
    with tempfile.TemporaryDirectory(prefix="vorlak-prometheus-") as folder:
        with open(f"{folder}/prometheus.yml", "w") as config:
            config.write("global: {scrape_interval: 1s}\n"
                         "scrape_configs:\n"
                         "  - job_name: vorlak\n"
                         f"    static_configs: [{{targets: ['127.0.0.1:{http_port(vorlak)}']}}]\n")
        server = subprocess.Popen(
            [shutil.which("prometheus") or "prometheus", f"--config.file={folder}/prometheus.yml",
             f"--storage.tsdb.path={folder}/data", f"--web.listen-address=127.0.0.1:{port}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            query = urllib.parse.quote('sum(vorlak_polls_total{job="vorlak"})')
            result = []
            deadline = time.monotonic() + 60
            while not result and time.monotonic() < deadline:
                time.sleep(0.5)
                try:
                    with urllib.request.urlopen(
                            f"http://127.0.0.1:{port}/api/v1/query?query={query}", timeout=5) as r:
                        result = json.load(r)["data"]["result"]
                except (urllib.error.URLError, ConnectionError):
                    pass  # still starting
            assert result, "Prometheus did not scrape the program within 60 s"
            assert float(result[0]["value"][1]) == POLLS
        finally:
            server.terminate()
            server.wait(30)


def test_every_route_answers_as_described(vorlak):
    status, _, body = get(vorlak, "/api/openapi.json")
    assert status == 200
    document = json.loads(body)

    def check(reply, response):
        """The reply against the description's response: its type, and its JSON schema."""
        status, content_type, body = reply
        described = response["content"]
        media = next((m for m in described if content_type.startswith(m.split(";")[0])), None)
        assert media, f"{content_type} is not one of {list(described)}"
        if media == "application/json":
            # The document is the schema's root, so its "#/components/..." references resolve.
            schema = dict(described[media]["schema"], components=document["components"])
            jsonschema.Draft202012Validator(schema).validate(json.loads(body))

    for path, operations in document["paths"].items():
        if "get" not in operations or path == "/api/events":  # the stream never ends
            continue
        reply = get(vorlak, path)
        responses = operations["get"]["responses"]
        assert str(reply[0]) in responses, f"GET {path} answered {reply[0]}"
        check(reply, responses[str(reply[0])])

    # Every command whose request needs nothing but its name, through POST /api/command,
    # against its own reply schema.
    schemas = document["components"]["schemas"]
    url = f"http://127.0.0.1:{http_port(vorlak)}/api/command"
    for name, target in schemas["CommandRequest"]["discriminator"]["mapping"].items():
        if schemas[target.rsplit("/", 1)[1]]["required"] != ["cmd"] or name == "quit":
            continue
        request = urllib.request.Request(url, data=json.dumps({"cmd": name}).encode(),
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=30) as r:
            reply = (r.status, r.headers["Content-Type"], r.read())
        reply_schema = {"$ref": target.replace("Request", "Reply")}
        check(reply, {"content": {"application/json": {"schema": reply_schema}}})
        assert json.loads(reply[2])["ok"] or name in ("jobs",), (name, reply[2])
