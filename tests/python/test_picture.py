"""The module's pictures are the pixels of the files `--view` writes."""
import numpy
import pytest
from PIL import Image

import quadflow


@pytest.mark.parametrize("source, view, scale", [
    ("S", (30, 20, 1.5), 2),   # the double-precision re-projection
    ("B", (45, 0, 1), 1),      # the run's own picture 3, through the 80-bit projection
])
def test_exact_picture_is_the_view_file(run, tmp_path, source, view, scale):
    yaw, pitch, zoom = view
    printed = run("--view", "%g,%g,%g" % view, "--scale", str(scale), "--format", "png", "--out", "v", source)
    path = tmp_path / printed.stdout.decode().strip()
    with Image.open(path) as png:
        assert png.mode == "P"
        indexes = numpy.array(png)
    picture = quadflow.Flow(source).picture(yaw, pitch, zoom, (320 * scale, 200 * scale))
    assert picture.dtype == numpy.uint8 and picture.shape == (200 * scale, 320 * scale)
    assert numpy.array_equal(picture, indexes)
    assert len(numpy.unique(picture)) > 2  # an attractor, not a blank picture


def test_density_picture_is_the_density_file(run, tmp_path):
    run("--render", "density", "--view", "120,20", "--size", "320x200", "--points", "2000000",
        "--colormap", "ember", "--out", "d", "H")
    [path] = (tmp_path / "d").glob("*-density.png")
    with Image.open(path) as png:
        assert png.mode == "RGB"
        rgb = numpy.array(png)
    picture = quadflow.Flow("H").picture(120, 20, 1, (320, 200), look="density", points=2_000_000,
                                         colormap="ember")
    assert picture.shape == (200, 320, 3) and picture.dtype == numpy.uint8
    assert numpy.array_equal(picture, rgb)
    assert picture.std() > 10


@pytest.mark.parametrize("kwargs, words", [
    ({"look": "sketch"}, "look must be exact or density"),
    ({"pitch": 91}, "the pitch from -90 to 90"),
    ({"size": (8, 8)}, "each side 16 to"),
    ({"look": "density", "size": (8000, 100)}, "at most 7680 x 4800"),
    ({"look": "density", "colormap": "jet"}, "colormap must be viridis, ember or ink"),
])
def test_bad_pictures_are_refused(kwargs, words):
    with pytest.raises(ValueError, match=words):
        quadflow.Flow("S").picture(**kwargs)
