"""Result types of facetloom."""

from __future__ import annotations

from collections import namedtuple
from types import MappingProxyType
from typing import Any, Mapping, Optional, Sequence, Tuple

__all__ = ["SimplePolygon"]

Vertex = Tuple[float, ...]

_Fields = namedtuple("_Fields", ["exterior", "holes", "exterior_line_ids", "holes_line_ids", "provenance"])
_new_tuple = tuple.__new__


class SimplePolygon(_Fields):
    """One output polygon: an exterior ring with its holes. Immutable.

    Built by ``facetloom_core.polygonize`` and ``polygonize_with_options`` as
    ``SimplePolygon(exterior, holes, exterior_line_ids, holes_line_ids,
    provenance)``; a large result holds one per polygon, so construction is
    kept to a handful of tuple conversions. It is a named tuple of its five
    fields, so it unpacks, compares and hashes like one.

    Attributes:
        exterior: the closed exterior ring (counter-clockwise) as a tuple of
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

    __slots__ = ()

    exterior: Tuple[Vertex, ...]
    holes: Tuple[Tuple[Vertex, ...], ...]
    exterior_line_ids: Tuple[int, ...]
    holes_line_ids: Tuple[Tuple[int, ...], ...]
    provenance: Optional[Mapping[str, Any]]

    def __new__(
        cls,
        exterior: Sequence[Vertex],
        holes: Sequence[Sequence[Vertex]],
        exterior_line_ids: Sequence[int],
        holes_line_ids: Sequence[Sequence[int]],
        provenance: Optional[Mapping[str, Any]] = None,
    ) -> "SimplePolygon":
        if len(holes) != len(holes_line_ids):
            raise ValueError(
                f"holes and holes_line_ids differ in length ({len(holes)} != {len(holes_line_ids)})"
            )
        return _new_tuple(
            cls,
            (
                tuple(exterior),
                tuple(map(tuple, holes)) if holes else (),
                tuple(exterior_line_ids),
                tuple(map(tuple, holes_line_ids)) if holes_line_ids else (),
                None if provenance is None else MappingProxyType(dict(provenance)),
            ),
        )

    def __repr__(self) -> str:
        return (
            f"SimplePolygon(exterior={self.exterior!r}, holes={list(self.holes)!r}, "
            f"exterior_line_ids={self.exterior_line_ids!r}, "
            f"holes_line_ids={list(self.holes_line_ids)!r}, provenance={self.provenance!r})"
        )

    def __hash__(self) -> int:
        provenance = self.provenance
        return hash((*self[:4], None if provenance is None else tuple(provenance.items())))

    def _replace(self, **changes: Any) -> "SimplePolygon":
        """A copy with some fields replaced, converted like the constructor's."""
        values = [changes.pop(name, value) for name, value in zip(self._fields, self)]
        if changes:
            raise ValueError(f"got unexpected field names: {list(changes)!r}")
        return type(self)(*values)
