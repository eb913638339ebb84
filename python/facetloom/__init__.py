"""facetloom: fast, exact polygonization of line work.

The polygonizer itself is the extension module ``facetloom_core``
(``polygonize`` and ``polygonize_with_options`` on NumPy buffers); this
package holds its result type, :class:`facetloom.types.SimplePolygon`.
"""

from facetloom.types import SimplePolygon

__all__ = ["SimplePolygon"]
