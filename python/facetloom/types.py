"""Result types of facetloom."""

from __future__ import annotations

from operator import attrgetter
from types import MappingProxyType
from typing import Any, Iterator, Mapping, Optional, Sequence, Tuple

__all__ = ["SimplePolygon"]

Vertex = Tuple[float, ...]

_FIELDS = ("exterior", "holes", "exterior_line_ids", "holes_line_ids", "provenance")


class SimplePolygon:
    """One output polygon: an exterior ring with its holes. Immutable.

    Built by ``facetloom_core.polygonize`` and ``polygonize_with_options`` as
    ``SimplePolygon(exterior, holes, exterior_line_ids, holes_line_ids,
    provenance)``. A large result holds one per polygon, so construction does
    no more than the conversions below; the values live in private slots
    behind read-only attributes.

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

    Two polygons are equal when all five attributes are; a polygon unpacks
    into the five attributes in the order above.
    """

    __slots__ = ("_exterior", "_holes", "_exterior_line_ids", "_holes_line_ids", "_provenance")
    _fields = _FIELDS

    def __init__(
        self,
        exterior: Sequence[Vertex],
        holes: Sequence[Sequence[Vertex]],
        exterior_line_ids: Sequence[int],
        holes_line_ids: Sequence[Sequence[int]],
        provenance: Optional[Mapping[str, Any]] = None,
    ) -> None:
        if holes or holes_line_ids:
            if len(holes) != len(holes_line_ids):
                raise ValueError(
                    f"holes and holes_line_ids differ in length ({len(holes)} != {len(holes_line_ids)})"
                )
            holes = tuple(map(tuple, holes))
            holes_line_ids = tuple(map(tuple, holes_line_ids))
        else:
            holes = holes_line_ids = ()
        self._exterior = exterior if type(exterior) is tuple else tuple(exterior)
        self._holes = holes
        self._exterior_line_ids = (
            exterior_line_ids if type(exterior_line_ids) is tuple else tuple(exterior_line_ids)
        )
        self._holes_line_ids = holes_line_ids
        self._provenance = None if provenance is None else MappingProxyType(dict(provenance))

    exterior = property(attrgetter("_exterior"), doc="The closed exterior ring.")
    holes = property(attrgetter("_holes"), doc="The closed hole rings.")
    exterior_line_ids = property(attrgetter("_exterior_line_ids"), doc="Line id of each exterior edge.")
    holes_line_ids = property(attrgetter("_holes_line_ids"), doc="Line ids of each hole's edges.")
    provenance = property(attrgetter("_provenance"), doc="None, or the read-only provenance mapping.")

    def _values(self) -> Tuple[Any, ...]:
        return (self._exterior, self._holes, self._exterior_line_ids, self._holes_line_ids, self._provenance)

    def __iter__(self) -> Iterator[Any]:
        return iter(self._values())

    def __len__(self) -> int:
        return len(_FIELDS)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, SimplePolygon):
            return NotImplemented
        return self._values() == other._values()

    def __hash__(self) -> int:
        provenance = self._provenance
        return hash((*self._values()[:4], None if provenance is None else tuple(provenance.items())))

    def __repr__(self) -> str:
        return (
            f"SimplePolygon(exterior={self._exterior!r}, holes={list(self._holes)!r}, "
            f"exterior_line_ids={self._exterior_line_ids!r}, "
            f"holes_line_ids={list(self._holes_line_ids)!r}, provenance={self._provenance!r})"
        )

    def __reduce__(self) -> Tuple[Any, ...]:
        provenance = self._provenance
        return (
            type(self),
            (*self._values()[:4], None if provenance is None else dict(provenance)),
        )

    def _replace(self, **changes: Any) -> "SimplePolygon":
        """A copy with some fields replaced, converted like the constructor's."""
        values = [changes.pop(name, value) for name, value in zip(_FIELDS, self._values())]
        if changes:
            raise ValueError(f"got unexpected field names: {list(changes)!r}")
        return type(self)(*values)
