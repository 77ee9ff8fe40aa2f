"""The search and the catalogue through the module are the commands'."""
import json

import numpy
import pytest

import quadflow

# A random draw of 4096 flows that finds one chaotic flow, three doubtful and one
# unbounded candidate in about 2 s.
OPTIONS = {"random": 4096, "seed": 1, "threads": 4}


def test_search_and_catalogue_are_the_commands(run, tmp_path):
    found = quadflow.search(tmp_path / "module.db", **OPTIONS)
    printed = json.loads(run("search", "--db", "command.db", "--random", "4096", "--seed", "1", "--threads", "4",
                             "--json").stdout)
    assert found["found"] == printed and len(printed) >= 1
    assert found["classes"] == 4096 and not found["stopped"]
    assert found["summary"].startswith("%d chaotic" % len(printed))
    catalogue = quadflow.Catalogue(tmp_path / "module.db")
    for verdict in ("chaotic", "doubtful", "unbounded"):
        listed = json.loads(run("catalogue", "--json", "--verdict", verdict, "--db", "command.db").stdout)
        assert catalogue.rows(verdict) == listed
    rows = catalogue.rows("doubtful")
    table = catalogue.array("doubtful")
    assert len(table) == len(rows) > 0
    assert [c.decode("latin-1") for c in table["code"]] == [r["code"] for r in rows]
    expected = [[numpy.nan if v is None else v for v in r["exponents"]] for r in rows]
    assert numpy.array_equal(table["exponents"], numpy.array(expected), equal_nan=True)
    assert table["terms"].tolist() == [r["terms"] for r in rows]
    with pytest.raises(ValueError, match="verdict 'odd' is not one of chaotic"):
        catalogue.rows("odd")
    assert catalogue.searches()[0]["blocks_done"] == 1
    # A second call finds the search done and adds nothing.
    again = quadflow.search(tmp_path / "module.db", **OPTIONS)
    assert again["found"] == found["found"]


def test_flows_without_a_code_in_the_array(tmp_path):
    # Coefficients of hundredths: the chaotic and the doubtful flow this draw finds fit no
    # case code (the array raised AttributeError on their code None).
    found = quadflow.search(tmp_path / "real.db", coefficients="-2.5,-1,0.25,1", random=4096, seed=1, threads=4)
    catalogue = quadflow.Catalogue(tmp_path / "real.db")
    for verdict in ("chaotic", "doubtful"):
        rows = catalogue.rows(verdict)
        assert rows and all(r["code"] is None for r in rows)
        table = catalogue.array(verdict)
        assert table["code"].tolist() == [b""] * len(rows)
        assert table["equations"].tolist() == [r["equations"] for r in rows]
        assert table["reason"].tolist() == [r["reason"] for r in rows]
    assert found["found"] == catalogue.rows("chaotic")


@pytest.mark.parametrize("options, words", [
    ({"terms": "x"}, ["--terms", "x"]),
    ({"coefficients": "0.00001"}, ["--coefficients", "0.00001"]),
    ({"random": 0}, ["--random", "0"]),
])
def test_bad_search_options(run, tmp_path, options, words):
    printed = run("search", "--db", "x.db", *words, check=False)
    assert printed.returncode == 2
    with pytest.raises(ValueError) as raised:
        quadflow.search(tmp_path / "y.db", **options)
    assert printed.stderr.decode().startswith("quadflow search: " + str(raised.value))
    assert not (tmp_path / "y.db").exists()


@pytest.mark.parametrize("name, make", [
    ("text.db", lambda p: p.write_text("not a catalogue\n")),
    ("missing.db", lambda p: None),
    ("folder.db", lambda p: p.mkdir()),
])
def test_what_is_not_a_catalogue(run, tmp_path, monkeypatch, name, make):
    make(tmp_path / name)
    printed = run("catalogue", "--db", name, check=False)
    assert printed.returncode == 1
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError) as raised:
        quadflow.Catalogue(name)
    assert printed.stderr.decode() == "quadflow catalogue: " + str(raised.value) + "\n"
