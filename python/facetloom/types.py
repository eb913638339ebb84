"""Result types of facetloom."""

from __future__ import annotations

from types import MappingProxyType
from typing import Any, Mapping, Optional, Sequence, Tuple

Vertex = Tuple[float, ...]
RingCoords = Tuple[Vertex, ...]

__all__ = ["SimplePolygon"]


class SimplePolygon:
    """One output polygon: an exterior ring with its holes.

    Built by ``facetloom_core.polygonize`` and ``polygonize_with_options`` as
    ``SimplePolygon(exterior, holes, exterior_line_ids, holes_line_ids,
    provenance)``. Instances are immutable.

    Attributes:
        exterior: the closed exterior ring (counter-clockwise), a tuple of
            vertex tuples ``(x, y)`` or ``(x, y, z)``; the first vertex is
            repeated at the end.
        holes: a tuple of closed hole rings (clockwise), each like
            ``exterior``.
        exterior_line_ids: one input line id per exterior edge (one fewer
            than the exterior's vertices).
        holes_line_ids: a tuple with one such id tuple per hole.
        provenance: ``None``, or a read-only mapping with the keys
            ``"boundary_line_ids"`` (a tuple of nonzero line ids) and
            ``"input_profile_id"`` (a ``str`` or ``None``).
    """

    __slots__ = ("exterior", "holes", "exterior_line_ids", "holes_line_ids", "provenance")

    exterior: RingCoords
    holes: Tuple[RingCoords, ...]
    exterior_line_ids: Tuple[int, ...]
    holes_line_ids: Tuple[Tuple[int, ...], ...]
    provenance: Optional[Mapping[str, Any]]

    def __init__(
        self,
        exterior: Sequence[Vertex],
        holes: Sequence[Sequence[Vertex]],
        exterior_line_ids: Sequence[int],
        holes_line_ids: Sequence[Sequence[int]],
        provenance: Optional[Mapping[str, Any]] = None,
    ) -> None:
        if len(holes) != len(holes_line_ids):
            raise ValueError(
                f"holes and holes_line_ids differ in length ({len(holes)} != {len(holes_line_ids)})"
            )
        setter = object.__setattr__
        setter(self, "exterior", tuple(exterior))
        setter(self, "holes", tuple(tuple(h) for h in holes))
        setter(self, "exterior_line_ids", tuple(exterior_line_ids))
        setter(self, "holes_line_ids", tuple(tuple(ids) for ids in holes_line_ids))
        setter(self, "provenance", None if provenance is None else MappingProxyType(dict(provenance)))

    def __setattr__(self, name: str, value: Any) -> None:
        raise AttributeError(f"SimplePolygon is immutable; cannot set {name!r}")

    def __delattr__(self, name: str) -> None:
        raise AttributeError(f"SimplePolygon is immutable; cannot delete {name!r}")

    def _key(self) -> tuple:
        prov = None if self.provenance is None else tuple(self.provenance.items())
        return (self.exterior, self.holes, self.exterior_line_ids, self.holes_line_ids, prov)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, SimplePolygon):
            return NotImplemented
        return self._key() == other._key()

    def __hash__(self) -> int:
        return hash(self._key())

    def __repr__(self) -> str:
        return (
            f"SimplePolygon(exterior={self.exterior!r}, holes={list(self.holes)!r}, "
            f"exterior_line_ids={self.exterior_line_ids!r}, "
            f"holes_line_ids={list(self.holes_line_ids)!r}, provenance={self.provenance!r})"
        )
