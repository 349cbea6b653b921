"""The exceptions of the corvane client.

Every failure of a call to corvane-server becomes a :class:`CorvaneError` subclass chosen by the
call's gRPC status; its text is the server's message, unchanged.
"""

from __future__ import annotations

from typing import Dict, Optional, Type

import grpc

__all__ = [
    "CorvaneError",
    "NotFoundError",
    "WindowNotFoundError",
    "WaitTimeoutError",
    "InvalidArgumentError",
    "InvalidSelectorError",
    "AmbiguousWindowError",
    "PreconditionError",
    "NoWindowSelectedError",
    "BridgeError",
    "ServerUnavailableError",
    "ApplicationNotRespondingError",
    "UnsupportedMethodError",
    "error_from_rpc",
]


class CorvaneError(Exception):
    """A call to corvane-server failed, or the client refused a request.

    Attributes:
        message: the server's message (or the client's, for errors raised by the client).
        code: the gRPC status code, or None when the client raised the error itself.
        method: the service method that failed (for example ``"GetInfo"``), or None.
        hint: why a selector matched nothing, as the server explains it (NotFoundError and
            WaitTimeoutError of a call with a selector), else None.
    """

    def __init__(self, message: str, *, code: Optional[grpc.StatusCode] = None,
                 method: Optional[str] = None) -> None:
        super().__init__(message)
        self.message = message
        self.code = code
        self.method = method
        #: For a selector that matched nothing: the server's short explanation of why (what
        #: Explain says of it), or None. Shown under the message in tracebacks; ``str()`` stays the
        #: message.
        self.hint: Optional[str] = None

    def _set_hint(self, hint: str) -> None:
        self.hint = hint
        add_note = getattr(self, "add_note", None)  # Python 3.11 and later
        if add_note is not None:
            add_note(hint)

    def __repr__(self) -> str:
        code = self.code.name if self.code is not None else None
        return f"{type(self).__name__}({self.message!r}, code={code}, method={self.method!r})"


class NotFoundError(CorvaneError, LookupError):
    """Nothing matches (NOT_FOUND)."""


class WindowNotFoundError(NotFoundError):
    """No Java window matches the title asked for."""


class WaitTimeoutError(CorvaneError, TimeoutError):
    """Nothing matched within the time-out (DEADLINE_EXCEEDED)."""


class InvalidArgumentError(CorvaneError, ValueError):
    """The server refused an argument (INVALID_ARGUMENT, OUT_OF_RANGE)."""


class InvalidSelectorError(InvalidArgumentError):
    """The selector text does not lex or parse; the message says where."""


class AmbiguousWindowError(InvalidArgumentError):
    """Several Java windows match the title asked for."""


class PreconditionError(CorvaneError):
    """The element or window cannot do what was asked in its present state (FAILED_PRECONDITION)."""


class NoWindowSelectedError(PreconditionError):
    """The method needs a selected window and none is selected."""


class BridgeError(CorvaneError):
    """The accessibility bridge or the Java application failed the operation (INTERNAL)."""


class ServerUnavailableError(CorvaneError, ConnectionError):
    """corvane-server cannot be reached, or the application does not respond (UNAVAILABLE)."""


class ApplicationNotRespondingError(ServerUnavailableError):
    """The selected window's application does not respond: its JVM is stopped, or its event thread
    is busy. The selection is kept; try again once it responds."""


class UnsupportedMethodError(CorvaneError):
    """The server does not offer this method; it is older than the client (UNIMPLEMENTED)."""


_BY_CODE: Dict[grpc.StatusCode, Type[CorvaneError]] = {
    grpc.StatusCode.NOT_FOUND: NotFoundError,
    grpc.StatusCode.DEADLINE_EXCEEDED: WaitTimeoutError,
    grpc.StatusCode.INVALID_ARGUMENT: InvalidArgumentError,
    grpc.StatusCode.OUT_OF_RANGE: InvalidArgumentError,
    grpc.StatusCode.FAILED_PRECONDITION: PreconditionError,
    grpc.StatusCode.INTERNAL: BridgeError,
    grpc.StatusCode.UNAVAILABLE: ServerUnavailableError,
    grpc.StatusCode.UNIMPLEMENTED: UnsupportedMethodError,
}

# The server's selector errors start with these texts, its missing-window error with the other.
_SELECTOR_ERROR_PREFIXES = ("Lexing error: ", "Parse error: ")
_NO_WINDOW_PREFIX = "No window selected."
_NOT_RESPONDING_PREFIX = "The selected window's application does not respond"


def error_from_rpc(error: grpc.RpcError, method: str) -> CorvaneError:
    """The exception for a failed call of ``method``."""
    code = error.code() if isinstance(error, grpc.Call) else grpc.StatusCode.UNKNOWN
    message = (error.details() if isinstance(error, grpc.Call) else None) or ""
    kind = _BY_CODE.get(code, CorvaneError)
    if kind is InvalidArgumentError and message.startswith(_SELECTOR_ERROR_PREFIXES):
        kind = InvalidSelectorError
    if kind is PreconditionError and message.startswith(_NO_WINDOW_PREFIX):
        kind = NoWindowSelectedError
    if kind is ServerUnavailableError and message.startswith(_NOT_RESPONDING_PREFIX):
        kind = ApplicationNotRespondingError
    if not message:
        message = f"{method} failed with {code.name}"
    return kind(message, code=code, method=method)
