import os
import sys

import pytest


@pytest.fixture(scope="session")
def module_test_hooks():
    """The test-only module over facetloom_core's binding layer, built by
    scripts/test.sh into the directory named by FACETLOOM_TEST_HOOKS_DIR."""
    where = os.environ.get("FACETLOOM_TEST_HOOKS_DIR")
    if where and where not in sys.path:
        sys.path.insert(0, where)
    return pytest.importorskip(
        "_facetloom_test_hooks",
        reason="test hooks not built (scripts/test.sh builds them and sets FACETLOOM_TEST_HOOKS_DIR)",
    )
