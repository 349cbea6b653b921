"""Hatchling hooks of the corvane package: its gRPC modules are generated from ``jab.proto`` while the
package is built, so no copy of generated code can drift from the service definition.

Code generator, first found wins:

* ``$CORVANE_PROTOC`` (and ``$CORVANE_GRPC_PYTHON_PLUGIN``) when set;
* ``protoc`` and ``grpc_python_plugin`` on ``PATH`` (Debian: protobuf-compiler, protobuf-compiler-grpc);
* the ``grpc_tools`` module of grpcio-tools, which the build then asks for (Windows, macOS).

Code from an older generator runs on newer protobuf runtimes, not the reverse: the wheel asks for
the protobuf runtime its generator's code needs (at least the ``protobuf`` bound of pyproject.toml).
The wheels made here come from Debian's protoc 3.21, so they work with Debian's python3-protobuf
(4.21) and with the package index's current protobuf.

``jab.proto`` is looked up in ``proto/`` of the project (source distributions carry it there) and
then in ``proto/`` of the repository two levels up.
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Any, Dict, List, Optional, Tuple

from hatchling.builders.hooks.plugin.interface import BuildHookInterface
from hatchling.metadata.plugin.interface import MetadataHookInterface

ROOT = Path(__file__).resolve().parent
PROTO_CANDIDATES = (ROOT / "proto" / "jab.proto", ROOT.parent.parent / "proto" / "jab.proto")
# Generated modules live in this package; protoc derives their import lines from this path.
PROTO_PACKAGE = ("corvane", "_proto")
GRPC_TOOLS = "grpcio-tools>=1.51"


class BuildError(RuntimeError):
    pass


def _proto_file() -> Path:
    for candidate in PROTO_CANDIDATES:
        if candidate.is_file():
            return candidate
    raise BuildError("jab.proto not found; looked at " + ", ".join(str(c) for c in PROTO_CANDIDATES))


def _native_generator() -> Optional[Tuple[str, str]]:
    protoc = os.environ.get("CORVANE_PROTOC") or shutil.which("protoc")
    plugin = os.environ.get("CORVANE_GRPC_PYTHON_PLUGIN") or shutil.which("grpc_python_plugin")
    return (protoc, plugin) if protoc and plugin else None


def _generator() -> Tuple[List[str], Optional[str], str]:
    """The protoc command, the gRPC plugin path (None for grpc_tools) and protoc's version text."""
    native = _native_generator()
    if native:
        protoc, plugin = native
        version = subprocess.run([protoc, "--version"], capture_output=True, text=True).stdout.strip()
        return [protoc], plugin, version
    try:
        import grpc_tools  # noqa: F401
    except ImportError:
        raise BuildError(
            "no code generator for jab.proto: install protoc and grpc_python_plugin "
            "(Debian: apt-get install protobuf-compiler protobuf-compiler-grpc) or grpcio-tools, "
            "or set CORVANE_PROTOC and CORVANE_GRPC_PYTHON_PLUGIN") from None
    command = [sys.executable, "-m", "grpc_tools.protoc"]
    version = subprocess.run(command + ["--version"], capture_output=True, text=True).stdout.strip()
    return command, None, version


def _protobuf_requirement(protoc_version: str) -> Optional[str]:
    """The protobuf runtime that code from this protoc needs (runtime 4.21 goes with protoc 3.21,
    4.22-4.25 with 22-25, 5.26-5.29 with 26-29, 6.30 on with 30 on)."""
    match = re.search(r"(\d+)\.(\d+)", protoc_version)
    if not match:
        return None
    major, minor = int(match.group(1)), int(match.group(2))
    if major == 3:
        return f"protobuf>={4 if minor >= 21 else 3}.{minor}"
    runtime_major = 4 if major <= 25 else 5 if major <= 29 else 6
    return f"protobuf>={runtime_major}.{major}"


def _bound(requirement: str) -> Tuple[int, ...]:
    match = re.search(r">=\s*([\d.]+)", requirement)
    return tuple(int(p) for p in match.group(1).split(".")) if match else ()


def _generate(out: Path) -> None:
    """Writes jab_pb2.py, jab_pb2.pyi and jab_pb2_grpc.py under out/corvane/_proto."""
    proto = _proto_file()
    command, plugin, version = _generator()
    with tempfile.TemporaryDirectory() as include:
        placed = Path(include, *PROTO_PACKAGE, "jab.proto")
        placed.parent.mkdir(parents=True)
        shutil.copyfile(proto, placed)
        (out / Path(*PROTO_PACKAGE)).mkdir(parents=True, exist_ok=True)
        arguments = command + [f"--proto_path={include}", f"--python_out={out}", f"--pyi_out={out}",
                               f"--grpc_python_out={out}"]
        if plugin:
            arguments.append(f"--plugin=protoc-gen-grpc_python={plugin}")
        arguments.append(str(placed.relative_to(include)))
        done = subprocess.run(arguments, cwd=include, capture_output=True, text=True)
        if done.returncode != 0:
            raise BuildError(f"generating code from {proto} with {version or command[0]} failed:\n" + done.stderr)


class GeneratedModules(BuildHookInterface):  # type: ignore[misc]
    """Adds the generated modules to wheels, and jab.proto to source distributions."""

    PLUGIN_NAME = "custom"

    def dependencies(self) -> List[str]:
        return [] if _native_generator() else [GRPC_TOOLS]

    def initialize(self, version: str, build_data: Dict[str, Any]) -> None:
        if self.target_name == "sdist":
            proto = _proto_file()
            if not proto.is_relative_to(ROOT):
                build_data["force_include"][str(proto)] = "proto/jab.proto"
            return
        self._scratch = tempfile.mkdtemp(prefix="corvane-build-")
        _generate(Path(self._scratch))
        for path in sorted(Path(self._scratch).rglob("*")):
            if path.is_file():
                build_data["force_include"][str(path)] = path.relative_to(self._scratch).as_posix()

    def finalize(self, version: str, build_data: Dict[str, Any], artifact_path: str) -> None:
        scratch = getattr(self, "_scratch", None)
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)


class ProtobufRequirement(MetadataHookInterface):  # type: ignore[misc]
    """The dependencies of the hook's table in pyproject.toml, with the protobuf bound raised to
    what the generator's code needs."""

    PLUGIN_NAME = "custom"

    def update(self, metadata: Dict[str, Any]) -> None:
        dependencies: List[str] = list(self.config.get("dependencies", []))
        needed: Optional[str] = None
        try:
            needed = _protobuf_requirement(_generator()[2])
        except BuildError:
            pass  # a source distribution needs no generator; its wheel's build asks again
        if needed:
            dependencies = [needed if d.startswith("protobuf") and _bound(needed) > _bound(d) else d
                            for d in dependencies]
        metadata["dependencies"] = dependencies
