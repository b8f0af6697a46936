"""tools/statefulset-pods.py: the pods and claims a StatefulSet controller would make from the
shipped manifest, as CI plays them with podman."""

import importlib.util
import io
import os

import pytest

yaml = pytest.importorskip("yaml")

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
MANIFEST = os.path.join(ROOT, "deploy", "kubernetes", "vorlak.yaml")
_spec = importlib.util.spec_from_file_location(
    "statefulset_pods", os.path.join(ROOT, "tools", "statefulset-pods.py"))
renderer = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(renderer)


def render(host_ports, name=None):
    with open(MANIFEST, encoding="utf-8") as manifest:
        documents = list(renderer.statefulset_pods(manifest, host_ports, name))
    pods = [d for d in documents if d["kind"] == "Pod"]
    claims = [d["metadata"]["name"] for d in documents if d["kind"] == "PersistentVolumeClaim"]
    return pods, claims


@pytest.mark.parametrize("name,host_ports,pod_names,claim_names", [
    (None, [20001, 20002], ["vorlak-0", "vorlak-1"], ["data-vorlak-0", "data-vorlak-1"]),
    ("check-7", [30000], ["check-7-0"], ["data-check-7-0"]),
])
def test_each_pod_has_its_own_claim_and_host_port(name, host_ports, pod_names, claim_names):
    pods, claims = render(host_ports, name)
    assert [pod["metadata"]["name"] for pod in pods] == pod_names
    assert claims == claim_names
    mounted = [volume["persistentVolumeClaim"]["claimName"]
               for pod in pods for volume in pod["spec"]["volumes"]]
    assert mounted == claim_names
    assert [pod["spec"]["containers"][0]["ports"][0]["hostPort"] for pod in pods] == host_ports


@pytest.mark.parametrize("manifest", [
    "kind: Service\n",
    "kind: StatefulSet\n---\nkind: StatefulSet\n",
], ids=["none", "two"])
def test_a_manifest_without_exactly_one_statefulset_is_refused(manifest):
    with pytest.raises(SystemExit, match="StatefulSets in the manifest"):
        list(renderer.statefulset_pods(io.StringIO(manifest), [20001]))
