from typing import Any, Callable, TypeVar

_F = TypeVar("_F", bound=Callable[..., Any])

class _Dispatch:
    def register(self, kind: type) -> Callable[[_F], _F]: ...
    def __call__(self, value: Any) -> Any: ...

normalize_token: _Dispatch
