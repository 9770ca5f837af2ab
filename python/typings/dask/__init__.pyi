# The part of Dask's interface the package uses, for the type checker:
# Debian's Dask carries partial annotations only.
from typing import Any, Callable, Tuple, TypeVar

_T = TypeVar("_T")

class Delayed:
    def compute(self, **kwargs: Any) -> Any: ...

def delayed(function: Callable[..., Any], **kwargs: Any) -> Callable[..., Delayed]: ...
def compute(*objects: Any, **kwargs: Any) -> Tuple[Any, ...]: ...
