#!/usr/bin/python3
"""Prints the pods and volume claims a StatefulSet controller would make from a manifest's
StatefulSet, one pod per host port given, for `podman kube play` (which knows pods and claims
but no StatefulSet): pod NAME-i with claim TEMPLATE-NAME-i, its first container port published
on the i-th host port. --name renames the set (its pods and claims), so that a check never
meets the pods or volumes of a set that runs. Debian's python3-yaml.

    tools/statefulset-pods.py deploy/kubernetes/vorlak.yaml 20001 20002 | podman kube play -
"""

import argparse
import copy
import sys

import yaml


def statefulset_pods(manifest, host_ports, rename=None):
    sets = [doc for doc in yaml.safe_load_all(manifest) if doc and doc.get("kind") == "StatefulSet"]
    if len(sets) != 1:
        raise SystemExit(f"statefulset-pods: {len(sets)} StatefulSets in the manifest, not one")
    name = rename or sets[0]["metadata"]["name"]
    spec = sets[0]["spec"]
    for ordinal, host_port in enumerate(host_ports):
        pod_spec = copy.deepcopy(spec["template"]["spec"])
        volumes = pod_spec.setdefault("volumes", [])
        for template in spec.get("volumeClaimTemplates", []):
            claim = f"{template['metadata']['name']}-{name}-{ordinal}"
            yield {"apiVersion": "v1", "kind": "PersistentVolumeClaim",
                   "metadata": {"name": claim}, "spec": template["spec"]}
            volumes.append({"name": template["metadata"]["name"],
                            "persistentVolumeClaim": {"claimName": claim}})
        pod_spec["containers"][0]["ports"][0]["hostPort"] = host_port
        pod_spec["hostname"] = f"{name}-{ordinal}"
        metadata = copy.deepcopy(spec["template"]["metadata"])
        metadata["name"] = f"{name}-{ordinal}"
        yield {"apiVersion": "v1", "kind": "Pod", "metadata": metadata, "spec": pod_spec}


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--name", help="the set's name instead of the manifest's")
    parser.add_argument("manifest")
    parser.add_argument("host_ports", nargs="+", type=int)
    args = parser.parse_args()
    with open(args.manifest, encoding="utf-8") as manifest:
        yaml.safe_dump_all(statefulset_pods(manifest, args.host_ports, args.name), sys.stdout,
                           sort_keys=False)
