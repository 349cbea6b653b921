"""The standard gRPC services beside jab.JabService: health checking and server reflection, called
over loopback with stubs generated from the .proto files of Debian's grpc-proto package."""

from __future__ import annotations

import importlib
import shutil
import subprocess
import sys
from pathlib import Path
from types import ModuleType
from typing import Iterator, Tuple

import grpc
import pytest
from google.protobuf import descriptor_pb2

from corvane._proto import jab_pb2
from corvane.testing import ServerProcess

PROTO_ROOTS = [Path("/usr/share/grpc-proto"), Path("/usr/include")]
SOURCES = {"health": "grpc/health/v1/health.proto", "reflection": "grpc/reflection/v1alpha/reflection.proto"}


@pytest.fixture(scope="module")
def standard_stubs(tmp_path_factory: pytest.TempPathFactory) -> Iterator[Tuple[ModuleType, ...]]:
    """health_pb2, health_pb2_grpc, reflection_pb2, reflection_pb2_grpc, generated under a package
    name of their own (a top-level grpc package would hide grpcio's)."""
    protoc, plugin = shutil.which("protoc"), shutil.which("grpc_python_plugin")
    if not protoc or not plugin:
        pytest.fail("protoc and grpc_python_plugin are needed (apt-get install protobuf-compiler-grpc)")
    out = tmp_path_factory.mktemp("standard_stubs")
    package = out / "standard_stubs"
    package.mkdir()
    (package / "__init__.py").write_text("")
    for name, relative in SOURCES.items():
        source = next((root / relative for root in PROTO_ROOTS if (root / relative).is_file()), None)
        if source is None:
            pytest.fail(f"{relative} not found under {PROTO_ROOTS} (apt-get install grpc-proto)")
        shutil.copyfile(source, package / f"{name}.proto")
        subprocess.run([protoc, f"--proto_path={out}", f"--python_out={out}", f"--grpc_python_out={out}",
                        f"--plugin=protoc-gen-grpc_python={plugin}", f"standard_stubs/{name}.proto"],
                       check=True, cwd=out)
    sys.path.insert(0, str(out))
    try:
        yield tuple(importlib.import_module(f"standard_stubs.{m}")
                    for m in ("health_pb2", "health_pb2_grpc", "reflection_pb2", "reflection_pb2_grpc"))
    finally:
        sys.path.remove(str(out))


@pytest.fixture
def channel(corvane_server: ServerProcess) -> Iterator[grpc.Channel]:
    with grpc.insecure_channel(corvane_server.address) as opened:
        yield opened


def test_health_reports_the_server_and_the_service_serving(standard_stubs, channel) -> None:  # type: ignore[no-untyped-def]
    health_pb2, health_pb2_grpc = standard_stubs[:2]
    health = health_pb2_grpc.HealthStub(channel)
    serving = health_pb2.HealthCheckResponse.SERVING
    for service in ("", "jab.JabService"):
        assert health.Check(health_pb2.HealthCheckRequest(service=service), timeout=30).status == serving, service
    with pytest.raises(grpc.RpcError) as unknown:
        health.Check(health_pb2.HealthCheckRequest(service="no.Such"), timeout=30)
    assert unknown.value.code() == grpc.StatusCode.NOT_FOUND
    # A watcher hears SERVING at once.
    watch = health.Watch(health_pb2.HealthCheckRequest(service=""), timeout=30)
    assert next(watch).status == serving
    watch.cancel()


def reflect(stubs, channel, **request):  # type: ignore[no-untyped-def]
    reflection_pb2, reflection_pb2_grpc = stubs[2:]
    stub = reflection_pb2_grpc.ServerReflectionStub(channel)
    responses = list(stub.ServerReflectionInfo(iter([reflection_pb2.ServerReflectionRequest(**request)]), timeout=30))
    assert len(responses) == 1
    return responses[0]


def test_reflection_lists_the_services(standard_stubs, channel) -> None:  # type: ignore[no-untyped-def]
    response = reflect(standard_stubs, channel, list_services="")
    names = [service.name for service in response.list_services_response.service]
    assert "jab.JabService" in names
    assert {"grpc.health.v1.Health", "grpc.reflection.v1alpha.ServerReflection"} <= set(names)
    assert len(names) == len(set(names))


def test_reflection_describes_jab_service_as_the_proto_does(standard_stubs, channel) -> None:  # type: ignore[no-untyped-def]
    response = reflect(standard_stubs, channel, file_containing_symbol="jab.JabService")
    files = [descriptor_pb2.FileDescriptorProto.FromString(b)
             for b in response.file_descriptor_response.file_descriptor_proto]
    jab = next(f for f in files if f.package == "jab")
    served = {s.name: s for s in jab.service}["JabService"]
    expected = jab_pb2.DESCRIPTOR.services_by_name["JabService"]
    assert [(m.name, m.input_type, m.output_type) for m in served.method] == \
        [(m.name, "." + m.input_type.full_name, "." + m.output_type.full_name) for m in expected.methods]
    assert {m.name for m in jab.message_type} == set(jab_pb2.DESCRIPTOR.message_types_by_name)
    # A message type is found by its name too.
    by_message = reflect(standard_stubs, channel, file_containing_symbol="jab.Locator")
    assert by_message.file_descriptor_response.file_descriptor_proto
    unknown = reflect(standard_stubs, channel, file_containing_symbol="jab.NoSuchThing")
    assert unknown.error_response.error_code == grpc.StatusCode.NOT_FOUND.value[0]


def test_other_paths_are_still_unimplemented_without_text(channel) -> None:  # type: ignore[no-untyped-def]
    for path in ("/jab.JabService/NoSuchMethod", "/grpc.health.v1.Health/NoSuchMethod", "/other.Service/Check"):
        call = channel.unary_unary(path)
        with pytest.raises(grpc.RpcError) as refused:
            call(b"", timeout=30)
        assert refused.value.code() == grpc.StatusCode.UNIMPLEMENTED, path
        assert refused.value.details() in ("", None), path
