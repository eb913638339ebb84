"""Result types of facetloom."""

from __future__ import annotations

from collections import namedtuple
from typing import Any, Mapping, NoReturn, Optional, Sequence, Tuple

__all__ = ["SimplePolygon", "ProvenanceMapping"]

Vertex = Tuple[float, ...]

_tuple_new = tuple.__new__


class ProvenanceMapping(dict):
    """The provenance of one polygon: a read-only dict with the keys
    ``"boundary_line_ids"`` (a tuple of nonzero line ids) and
    ``"input_profile_id"`` (a ``str`` or ``None``).

    Its mutating methods raise ``TypeError``. Being a dict, it is written by
    ``json.dumps`` as a JSON object; it is hashable (by its items) so that the
    polygons holding it are too.
    """

    __slots__ = ()

    def _read_only(self, *args: Any, **kwargs: Any) -> NoReturn:
        raise TypeError(f"'{type(self).__name__}' object is read-only")

    __setitem__ = __delitem__ = __ior__ = _read_only
    clear = pop = popitem = setdefault = update = _read_only

    def __hash__(self) -> int:  # type: ignore[override]
        return hash(frozenset(self.items()))

    def __repr__(self) -> str:
        return f"{type(self).__name__}({dict.__repr__(self)})"

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (dict(self),))


_SimplePolygonBase = namedtuple(
    "_SimplePolygonBase",
    ("exterior", "holes", "exterior_line_ids", "holes_line_ids", "provenance"),
    defaults=(None,),
)
_SimplePolygonBase.exterior.__doc__ = "The closed exterior ring."
_SimplePolygonBase.holes.__doc__ = "The closed hole rings."
_SimplePolygonBase.exterior_line_ids.__doc__ = "Line id of each exterior edge."
_SimplePolygonBase.holes_line_ids.__doc__ = "Line ids of each hole's edges."
_SimplePolygonBase.provenance.__doc__ = "None, or the read-only provenance mapping."


class SimplePolygon(_SimplePolygonBase):
    """One output polygon: an exterior ring with its holes. Immutable.

    Built by ``facetloom_core.polygonize`` and ``polygonize_with_options`` as
    ``SimplePolygon(exterior, holes, exterior_line_ids, holes_line_ids,
    provenance)``. A large result holds one per polygon, so construction does
    no more than the conversions below. It is a named tuple: it unpacks,
    indexes and compares as the tuple of its five fields, and ``_asdict()``
    gives them as a dict.

    Attributes:
        exterior: the closed exterior ring (counter-clockwise) as a tuple of
            vertex tuples ``(x, y)`` or ``(x, y, z)``; the first vertex is
            repeated at the end.
        holes: a tuple of closed hole rings (clockwise), each like
            ``exterior``.
        exterior_line_ids: one input line id per exterior edge (one fewer
            than the exterior's vertices).
        holes_line_ids: a tuple with one such id tuple per hole.
        provenance: ``None``, or a read-only mapping
            (:class:`ProvenanceMapping`) with the keys ``"boundary_line_ids"``
            (a tuple of nonzero line ids) and ``"input_profile_id"`` (a
            ``str`` or ``None``).

    Two polygons are equal when all five fields are. ``json.dumps`` writes a
    polygon as an array of its five fields, the provenance as an object (or
    null).
    """

    __slots__ = ()

    def __new__(
        cls,
        exterior: Sequence[Vertex],
        holes: Sequence[Sequence[Vertex]],
        exterior_line_ids: Sequence[int],
        holes_line_ids: Sequence[Sequence[int]],
        provenance: Optional[Mapping[str, Any]] = None,
    ) -> "SimplePolygon":
        if holes or holes_line_ids:
            if len(holes) != len(holes_line_ids):
                raise ValueError(
                    f"holes and holes_line_ids differ in length ({len(holes)} != {len(holes_line_ids)})"
                )
            holes = tuple(map(tuple, holes))
            holes_line_ids = tuple(map(tuple, holes_line_ids))
        else:
            holes = holes_line_ids = ()
        if provenance is not None and type(provenance) is not ProvenanceMapping:
            provenance = ProvenanceMapping(provenance)
        # tuple() hands an exact tuple back as it is.
        return _tuple_new(cls, (tuple(exterior), holes, tuple(exterior_line_ids), holes_line_ids, provenance))

    @classmethod
    def _make(cls, iterable: Any) -> "SimplePolygon":
        """A polygon from an iterable of the five fields, converted like the
        constructor's arguments (so ``_replace`` converts too)."""
        return cls(*iterable)
