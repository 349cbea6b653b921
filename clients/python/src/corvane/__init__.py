"""corvane: drive Java desktop applications through corvane-server from Python.

Example::

    import corvane

    with corvane.Client("127.0.0.1:50051") as app:
        app.select_window(title="SwingSet2")
        app.locator("push_button[name='OK']").click()

See :class:`Client` and :class:`Locator`; failures raise :class:`CorvaneError` subclasses.
"""

from corvane._client import (DEFAULT_ADDRESS, MAX_TABLE_ROWS_PER_READ, Client, ElementInfo, ExplainedAlternative,
                             ExplainedCompound, Explanation, InnerTarget, Locator, MouseButton, NearMiss, Screenshot,
                             SelectMode, Suggestion, Table, TableCell, TableRow, TextCommit, Value, VersionInfo, Watch,
                             WatchEvent, Window)
from corvane._errors import (AmbiguousWindowError, ApplicationNotRespondingError, BridgeError, CorvaneError,
                             InvalidArgumentError,
                             InvalidSelectorError, NoWindowSelectedError, NotFoundError,
                             PreconditionError, ServerUnavailableError, UnsupportedMethodError,
                             WaitTimeoutError, WindowNotFoundError)

__all__ = [
    "DEFAULT_ADDRESS",
    "Client",
    "Locator",
    "Window",
    "ElementInfo",
    "VersionInfo",
    "Value",
    "Table",
    "TableRow",
    "TableCell",
    "Screenshot",
    "SelectMode",
    "MouseButton",
    "TextCommit",
    "Watch",
    "WatchEvent",
    "MAX_TABLE_ROWS_PER_READ",
    "Explanation",
    "ExplainedAlternative",
    "ExplainedCompound",
    "NearMiss",
    "Suggestion",
    "InnerTarget",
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
]
