import numpy as np
import pytest

# Every build installs both modules, so a run without either is a broken
# build, not a reason to skip tests: the session fails here, at import.
import _libzelm  # noqa: F401
import _libzelm_testing  # noqa: F401


@pytest.fixture
def rng():
    return np.random.default_rng(20261216)
