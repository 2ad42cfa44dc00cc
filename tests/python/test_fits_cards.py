"""The lenient header grammar on hand-made cards."""

import math

import pytest

import vantu_testing as vt

import fits_builder as fb

VALUE_CASES = [
    (" 42 / count", ("Integer", 42)),
    ("+7", ("Integer", 7)),
    ("-9223372036854775808", ("Integer", -9223372036854775808)),
    ("9223372036854775808", ("Float", 9223372036854775808.0)),
    ("99999999999999999999", ("Float", 1e20)),
    ("1.5D-3", ("Float", 0.0015)),
    ("5.", ("Float", 5.0)),
    (".5", ("Float", 0.5)),
    ("-2.5e+3 / c", ("Float", -2500.0)),
    ("1e400", ("Float", math.inf)),
    ("-1e-400", ("Float", -0.0)),
    ("Infinity", ("Float", math.inf)),
    ("T", ("Logical", True)),
    ("  F  / no", ("Logical", False)),
    ("TRUE", ("Raw", "TRUE")),
    ("t", ("Raw", "t")),
    ("(1.0, 2.0)", ("Raw", "(1.0, 2.0)")),
    ("1 000", ("Raw", "1 000")),
    ("0x10", ("Raw", "0x10")),
    ("nan(1)", ("Raw", "nan(1)")),
    ("1e", ("Raw", "1e")),
    ("2024-01-01T00:00:00 / date", ("Raw", "2024-01-01T00:00:00")),
    ("", ("Raw", "")),
    ("   / only a comment", ("Raw", "")),
    ("'It''s a test  ' / c", ("String", "It's a test")),
    ("'  lead'", ("String", "  lead")),
    ("'M 31", ("String", "M 31")),
    ("'a/b' / c", ("String", "a/b")),
    ("''", ("String", "")),
]


@pytest.mark.parametrize("text,expected", VALUE_CASES)
def test_value_grammar(text, expected):
    kind, value = vt.fits_parse_value(text)
    assert kind == expected[0]
    if kind == "Float":
        assert value == expected[1] and math.copysign(1, value) == math.copysign(1, expected[1])
    else:
        assert value == expected[1]


def test_nan_is_a_float():
    kind, value = vt.fits_parse_value("NaN")
    assert kind == "Float" and math.isnan(value)


def parse(*cards, end=True):
    return vt.fits_parse_header(fb.header(*cards, end=end))


HEADER_CASES = [
    # (cards, expected cards, history, comments)
    (["SIMPLE  =                    T", "", "        some text in columns 9 on"], [("SIMPLE", "Logical", True)], [], []),
    (["simple  = T"], [("simple", "Logical", True)], [], []),
    (["  LEAD  = 1"], [("  LEAD", "Integer", 1)], [], []),
    (["HISTORY", "HISTORY   step one  ", "COMMENT = 'x'"], [], ["", "step one"], ["= 'x'"]),
    (["OBJECT  = 'M 31'  / name", "OBJECT  = 'dup'"], [("OBJECT", "String", "M 31"), ("OBJECT", "String", "dup")], [], []),
    (["KEYWORD = ", "KEYWORD2= (1, 2)"], [("KEYWORD", "Raw", ""), ("KEYWORD2", "Raw", "(1, 2)")], [], []),
    (["OBJECT  = 'abc&'", "COMMENT between", "CONTINUE  'def&'", "CONTINUE  'ghi' / end"],
     [("OBJECT", "String", "abcdefghi")], [], ["between"]),
    (["OBJECT  = 'abc'", "CONTINUE  'def'"], [("OBJECT", "String", "abc")], [], []),
    (["OBJECT  = 'abc&'", "CONTINUE  42"], [("OBJECT", "String", "abc&")], [], []),
    (["CONTINUE  'orphan'"], [], [], []),
    (["OBJECT  = 'abc&'", "X       = 1", "CONTINUE  'def'"], [("OBJECT", "String", "abc&"), ("X", "Integer", 1)], [], []),
    (["HIERARCH ESO DET CHIP = 3 / chip", "HIERARCH A/B = 1", "HIERARCH NOEQUALS", "HIERARCH  = 5",
      "HIERARCH IT'S = 2"], [("ESO DET CHIP", "Integer", 3)], [], []),
    (["NOVALUE   just text", "VALUE   =1.5D2"], [("VALUE", "Float", 150.0)], [], []),
]


@pytest.mark.parametrize("cards,expected,history,comments", HEADER_CASES)
def test_header_cards(cards, expected, history, comments):
    got_cards, got_history, got_comments, length = parse(*cards)
    assert got_cards == expected
    assert (got_history, got_comments, length) == (history, comments, 2880)


def test_header_length_counts_whole_blocks_to_end():
    cards = [f"K{i:<7}= {i}" for i in range(72)]
    assert parse(*cards)[3] == 8640
    assert len(parse(*cards)[0]) == 72


def test_invalid_utf8_becomes_replacement_characters():
    raw = fb.pad(fb.card(b"OBJECT  = 'caf\xc3\xa9 \xff\xc3'") + fb.card("END"))
    assert vt.fits_parse_header(raw)[0] == [("OBJECT", "String", "caf\u00e9 \ufffd\ufffd")]


@pytest.mark.parametrize("raw,text", [
    (fb.pad(fb.card(b"OBJ\xc3CT  = 1") + fb.card("END")), "malformed FITS: non-ASCII keyword"),
    (fb.header("A       = 1", end=False), "malformed FITS: header runs past EOF"),
    (fb.header("A       = 1", "END  XYZ", end=False), "malformed FITS: header runs past EOF"),
])
def test_header_errors(raw, text):
    with pytest.raises(ValueError) as failure:
        vt.fits_parse_header(raw)
    assert str(failure.value) == text
