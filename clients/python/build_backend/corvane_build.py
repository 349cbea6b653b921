"""The build backend of the corvane package (PEP 517), kept in the source tree.

It generates the protobuf and gRPC modules from ``jab.proto`` at build time, so the package never
carries a copy of generated code that could drift from the service definition, and it packs wheels
and source distributions with the standard library alone, so building needs no package index.

Code generator, first found wins:

* ``$CORVANE_PROTOC`` (and ``$CORVANE_GRPC_PYTHON_PLUGIN``) when set;
* ``protoc`` and ``grpc_python_plugin`` on ``PATH`` (Debian: protobuf-compiler, protobuf-compiler-grpc);
* the ``grpc_tools`` module of grpcio-tools, when importable in the build environment.

``jab.proto`` is looked up in ``proto/`` of the project (source distributions carry it there) and
then in ``proto/`` of the repository two levels up.
"""

from __future__ import annotations

import base64
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile
from pathlib import Path
from typing import Any, Dict, List, Optional, Tuple

if sys.version_info >= (3, 11):
    import tomllib
else:  # pragma: no cover - older interpreters get tomli from build-system.requires
    import tomli as tomllib

ROOT = Path(__file__).resolve().parent.parent
PROTO_CANDIDATES = (ROOT / "proto" / "jab.proto", ROOT.parent.parent / "proto" / "jab.proto")
# Generated modules live in this package; protoc derives their import lines from this path.
PROTO_PACKAGE = ("corvane", "_proto")


class BuildError(RuntimeError):
    pass


def _project() -> Dict[str, Any]:
    with open(ROOT / "pyproject.toml", "rb") as handle:
        return tomllib.load(handle)["project"]


def _proto_file() -> Path:
    for candidate in PROTO_CANDIDATES:
        if candidate.is_file():
            return candidate
    raise BuildError("jab.proto not found; looked at " + ", ".join(str(c) for c in PROTO_CANDIDATES))


def _generator() -> Tuple[List[str], Optional[str], str]:
    """The protoc command, the gRPC plugin path (None for grpc_tools) and protoc's version text."""
    protoc = os.environ.get("CORVANE_PROTOC") or shutil.which("protoc")
    plugin = os.environ.get("CORVANE_GRPC_PYTHON_PLUGIN") or shutil.which("grpc_python_plugin")
    if protoc and plugin:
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


def _generate(out: Path) -> str:
    """Writes jab_pb2.py, jab_pb2.pyi and jab_pb2_grpc.py under out/corvane/_proto; returns the
    protobuf requirement of the generated code."""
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
            raise BuildError(f"generating code from {proto} with {version or command[0]} failed:\n"
                             + done.stderr)
    return _protobuf_requirement(version) or ""


def _metadata(project: Dict[str, Any], protobuf: str) -> str:
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {project['version']}",
             f"Summary: {project['description']}", f"Requires-Python: {project['requires-python']}"]
    lines += [f"Classifier: {c}" for c in project.get("classifiers", [])]
    for requirement in project.get("dependencies", []):
        if protobuf and requirement.startswith("protobuf"):
            requirement = protobuf if _bound(protobuf) > _bound(requirement) else requirement
        lines.append(f"Requires-Dist: {requirement}")
    readme = ROOT / project.get("readme", "README.md")
    if readme.is_file():
        lines.append("Description-Content-Type: text/markdown")
        return "\n".join(lines) + "\n\n" + readme.read_text(encoding="utf-8")
    return "\n".join(lines) + "\n"


def _bound(requirement: str) -> Tuple[int, ...]:
    match = re.search(r">=\s*([\d.]+)", requirement)
    return tuple(int(p) for p in match.group(1).split(".")) if match else ()


def _entry_points(project: Dict[str, Any]) -> str:
    text = ""
    for group, entries in project.get("entry-points", {}).items():
        text += f"[{group}]\n" + "".join(f"{name} = {target}\n" for name, target in entries.items()) + "\n"
    return text


def _package_files(generated: Path) -> List[Tuple[str, Path]]:
    files = []
    for base in (ROOT / "src", generated):
        for path in sorted(base.rglob("*")):
            if path.is_file() and "__pycache__" not in path.parts and path.suffix != ".pyc":
                files.append((path.relative_to(base).as_posix(), path))
    return files


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _dist_name(project: Dict[str, Any]) -> str:
    return re.sub(r"[-_.]+", "_", project["name"]).lower() + "-" + project["version"]


# PEP 517 hooks -------------------------------------------------------------------------------

def get_requires_for_build_wheel(config_settings: Any = None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings: Any = None) -> List[str]:
    return []


def build_wheel(wheel_directory: str, config_settings: Any = None, metadata_directory: Any = None) -> str:
    project = _project()
    name = _dist_name(project)
    wheel_name = f"{name}-py3-none-any.whl"
    with tempfile.TemporaryDirectory() as scratch:
        generated = Path(scratch)
        protobuf = _generate(generated)
        entries: List[Tuple[str, bytes]] = [(n, p.read_bytes()) for n, p in _package_files(generated)]
        info = f"{name}.dist-info"
        entries.append((f"{info}/METADATA", _metadata(project, protobuf).encode()))
        entries.append((f"{info}/WHEEL", b"Wheel-Version: 1.0\nGenerator: corvane_build\n"
                                         b"Root-Is-Purelib: true\nTag: py3-none-any\n"))
        entry_points = _entry_points(project)
        if entry_points:
            entries.append((f"{info}/entry_points.txt", entry_points.encode()))
        record = "\n".join(_record_line(n, d) for n, d in entries) + f"\n{info}/RECORD,,\n"
        entries.append((f"{info}/RECORD", record.encode()))
        target = Path(wheel_directory, wheel_name)
        with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as wheel:
            for entry_name, data in entries:
                wheel.writestr(zipfile.ZipInfo(entry_name, date_time=(1980, 1, 1, 0, 0, 0)), data,
                               compress_type=zipfile.ZIP_DEFLATED)
    return wheel_name


def build_sdist(sdist_directory: str, config_settings: Any = None) -> str:
    project = _project()
    name = _dist_name(project)
    sources = [("pyproject.toml", ROOT / "pyproject.toml"), ("proto/jab.proto", _proto_file())]
    for directory in ("build_backend", "src", "tests"):
        for path in sorted((ROOT / directory).rglob("*")):
            if path.is_file() and "__pycache__" not in path.parts and path.suffix != ".pyc":
                sources.append((path.relative_to(ROOT).as_posix(), path))
    readme = ROOT / project.get("readme", "README.md")
    if readme.is_file():
        sources.append((readme.name, readme))
    target = f"{name}.tar.gz"
    with tarfile.open(Path(sdist_directory, target), "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        for archive_name, path in sources:
            sdist.add(path, arcname=f"{name}/{archive_name}", recursive=False)
        pkg_info = _metadata(project, "").encode()
        member = tarfile.TarInfo(f"{name}/PKG-INFO")
        member.size = len(pkg_info)
        sdist.addfile(member, io.BytesIO(pkg_info))
    return target
