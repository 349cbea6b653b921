"""grpcurl, a generic gRPC client, against the server and the Swing test application: it knows the
service only from server reflection, as the README's example shows it. The program is
$CORVANE_GRPCURL (scripts/test-python.sh gives the pinned one that scripts/install-deps.sh
installs); without it these tests are skipped, and with it set to a missing file they fail."""

from __future__ import annotations

import json
import os
import re
import subprocess
from typing import Any, List, Optional, Sequence

import pytest

import corvane
from conftest import MAIN_TITLE
from corvane._proto import jab_pb2



@pytest.fixture(scope="module")
def grpcurl() -> str:
    program = os.environ.get("CORVANE_GRPCURL")
    if not program:
        pytest.skip("CORVANE_GRPCURL is not set (scripts/install-deps.sh installs grpcurl in build/tools)")
    assert os.access(program, os.X_OK), f"CORVANE_GRPCURL={program} is not an executable program"
    return program


def grpcurl_run(grpcurl: str, client: corvane.Client, *arguments: str, data: Optional[str] = None,
                options: Sequence[str] = ()) -> "subprocess.CompletedProcess[str]":
    """grpcurl -plaintext [OPTIONS] [-d DATA] ADDRESS ARGUMENTS..."""
    command = [grpcurl, "-plaintext", *options] + (["-d", data] if data is not None else []) + [client.address,
                                                                                                 *arguments]
    return subprocess.run(command, capture_output=True, text=True, timeout=120)


def call(grpcurl: str, client: corvane.Client, *arguments: str, data: Optional[str] = None,
         options: Sequence[str] = ()) -> str:
    done = grpcurl_run(grpcurl, client, *arguments, data=data, options=options)
    assert done.returncode == 0, f"grpcurl {' '.join(arguments)}: {done.stderr}"
    return done.stdout


def test_lists_the_services_and_describes_the_service_through_reflection(grpcurl: str,
                                                                         corvane_app: corvane.Client) -> None:
    services = call(grpcurl, corvane_app, "list").split()
    assert {"jab.JabService", "grpc.health.v1.Health"} <= set(services), services
    assert any(s.startswith("grpc.reflection.") for s in services), services

    described = call(grpcurl, corvane_app, "describe", "jab.JabService")
    assert "service JabService {" in described
    methods = set(re.findall(r"rpc (\w+) \(", described))
    assert methods == set(jab_pb2.DESCRIPTOR.services_by_name["JabService"].methods_by_name), described
    assert re.search(r"rpc GetInfoFromAll \( \.jab\.Locator \) returns \( \.jab\.GetInfoFromAllResponse \)",
                     described), described


def test_calls_methods_with_json_against_the_application(grpcurl: str, corvane_app: corvane.Client) -> None:
    windows: List[Any] = json.loads(call(grpcurl, corvane_app, "jab.JabService/ListJavaWindows"))["windows"]
    main = [w for w in windows if w["title"] == MAIN_TITLE]
    # 64-bit integers are strings in protobuf's JSON.
    assert [int(w["hwnd"]) for w in main] == [corvane_app.selected_hwnd()]

    answer = json.loads(call(grpcurl, corvane_app, "jab.JabService/GetInfoFromAll", data='{"selector": "push_button"}'))
    # protobuf's JSON leaves out fields at their default (an empty name).
    seen = [(e.get("name", ""), e.get("role", "")) for e in answer["elements"]]
    assert seen == [(e.name, e.role) for e in corvane_app.locator("push_button").all()]
    assert "Press Me" in [name for name, _ in seen]

    refused = grpcurl_run(grpcurl, corvane_app, "jab.JabService/GetInfoFromAll", data='{"selector": "push_button["}')
    assert refused.returncode != 0 and "InvalidArgument" in refused.stderr, refused.stderr


@pytest.mark.parametrize("service", ["", "jab.JabService"])
def test_health_is_described_and_serving_through_reflection(grpcurl: str, corvane_app: corvane.Client,
                                                            service: str) -> None:
    described = call(grpcurl, corvane_app, "describe", "grpc.health.v1.Health")
    assert re.search(r"rpc Check \( \.grpc\.health\.v1\.HealthCheckRequest \)", described), described
    answer = json.loads(call(grpcurl, corvane_app, "grpc.health.v1.Health/Check", data=json.dumps({"service": service})))
    assert answer == {"status": "SERVING"}
