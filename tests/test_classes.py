"""The rules every chunker class shares, checked for each class of tests/catalog.py: the text
signature, the defaults and the pickling arguments agree with each other and with the stubs; the
arguments bind, convert and fail the same way everywhere, in the same order; the batch methods
agree with single calls."""
import ast
import inspect
from pathlib import Path

import pytest

import catalog
import slivr

ENTRIES = catalog.present()
IDS = [e.name for e in ENTRIES]
STUB = Path(__file__).resolve().parent.parent / "python" / "slivr" / "__init__.pyi"


def stub_constructors():
    """For each class of the stubs, its __new__ parameters after cls: (name, default node or None)."""
    source = STUB.read_text()
    out = {}
    for node in ast.parse(source).body:
        new = [f for f in getattr(node, "body", []) if isinstance(f, ast.FunctionDef) and f.name == "__new__"]
        if isinstance(node, ast.ClassDef) and new:
            args = new[0].args
            params = args.args[1:]
            defaults = [None] * (len(params) - len(args.defaults)) + list(args.defaults)
            out[node.name] = [(p.arg, d) for p, d in zip(params, defaults)]
    return source, out


STUB_SOURCE, STUB_CONSTRUCTORS = stub_constructors()


def required_arguments(entry):
    """Values for the parameters without a default, taken from the catalog's typical arguments."""
    return {name: entry.typical[name] for name, p in inspect.signature(entry.cls).parameters.items()
            if p.default is inspect.Parameter.empty}


def outcome(cls, kwargs):
    """What constructing gives: the pickling arguments, or the error."""
    try:
        return cls(**kwargs).__reduce__()
    except Exception as error:  # compared as a value by the callers
        return type(error), str(error)


def plain(value):
    """Results made comparable: documents as (content, metadata), containers recursively."""
    if isinstance(value, slivr.Document):
        return value.content, value.metadata
    if isinstance(value, list):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    return value


# ---------------------------------------------------------------------------------------------
# Signatures, defaults and pickling


@pytest.mark.parametrize("entry", ENTRIES, ids=IDS)
def test_signature_stub_and_pickling_arguments_agree(entry):
    cls = entry.cls
    stub = STUB_CONSTRUCTORS[entry.name]
    shown = [name if default is None else f"{name}={ast.get_source_segment(STUB_SOURCE, default)}"
             for name, default in stub]
    assert cls.__text_signature__ == f"({', '.join(shown)})"
    assert cls.__doc__ == ""
    parameters = inspect.signature(cls).parameters
    assert list(parameters) == [p.name for p in entry.params] == [name for name, _ in stub]
    defaults = {name: p.default for name, p in parameters.items() if p.default is not inspect.Parameter.empty}
    assert defaults == {name: ast.literal_eval(d) for name, d in stub if d is not None}

    required = required_arguments(entry)
    reduced_cls, arguments = cls(**required).__reduce__()
    assert reduced_cls is cls
    reduced = dict(zip(parameters, arguments))
    for name, default in defaults.items():
        if default is None and reduced[name] is not None:
            # None keeps the native setting, which pickling spells out.
            assert outcome(cls, {**required, name: reduced[name]}) == outcome(cls, required)
        else:
            assert (reduced[name], type(reduced[name])) == (default, type(default)), name
    assert {name: reduced[name] for name in required} == required


@pytest.mark.parametrize("entry", ENTRIES, ids=IDS)
def test_method_signatures(entry):
    arguments = {"chunk": "text", "chunk_documents": "docs", "par_chunk_texts": "texts", "par_chunk_documents": "docs"}
    arguments.update({name: "text" for name in entry.text_methods})
    chunker = entry.build()
    for name, argument in arguments.items():
        assert getattr(entry.cls, name).__text_signature__ == f"($self, {argument})"
        assert str(inspect.signature(getattr(chunker, name))) == f"({argument})"
    assert entry.cls.__reduce__.__text_signature__ == "($self)"


# ---------------------------------------------------------------------------------------------
# Constructor arguments


class Three:
    def __index__(self):
        return 3


# Per kind of argument: refused values with the error and the text after "argument '<name>': "
# (None where the message names no argument), and accepted forms with a plain value they equal.
REFUSED = {
    catalog.Size: [("3", TypeError, "'str' object cannot be interpreted as an integer"),
                   (1.5, TypeError, "'float' object cannot be interpreted as an integer"),
                   (-1, OverflowError, None), (2**64, OverflowError, None)],
    catalog.Real: [("0.5", TypeError, "must be real number, not str"),
                   (None, TypeError, "must be real number, not NoneType")],
    catalog.Name: [(5, TypeError, "'int' object cannot be converted to 'PyString'"),
                   (b"py", TypeError, "'bytes' object cannot be converted to 'PyString'"),
                   ("\ud800", UnicodeEncodeError, None)],
    catalog.Flag: [(1, TypeError, "'int' object cannot be converted to 'PyBool'"),
                   (None, TypeError, "'NoneType' object cannot be converted to 'PyBool'")],
    catalog.Names: [("\n\n", TypeError, "Can't extract `str` to `Vec`"),
                    (["a", 1], TypeError, "'int' object cannot be converted to 'PyString'"),
                    (5, TypeError, "'int' object cannot be converted to 'PySequence'")],
}
ACCEPTED = {
    catalog.Size: [(Three(), 3), (True, 1), (2**64 - 1, 2**64 - 1)],
    catalog.Real: [(2, 2.0)],
    catalog.Name: [],
    catalog.Flag: [],
    catalog.Names: [(("a", "b"), ["a", "b"]), ([], [])],
}
OVERFLOW = {-1: "can't convert negative int to unsigned", 2**64: "int too big to convert"}


def refused(param):
    cases = list(REFUSED[type(param)])
    if isinstance(param, catalog.Size) and not param.optional:
        cases.append((None, TypeError, "'NoneType' object cannot be interpreted as an integer"))
    return cases


CONVERSIONS = [(e, p, value, error, message) for e in ENTRIES for p in e.params
               for value, error, message in refused(p)]


@pytest.mark.parametrize("entry, param, value, error, message", CONVERSIONS,
                         ids=[f"{e.name}-{p.name}-{v!r}" for e, p, v, _, _ in CONVERSIONS])
def test_refused_arguments(entry, param, value, error, message):
    with pytest.raises(error) as info:
        entry.cls(**{**required_arguments(entry), param.name: value})
    if message is not None:
        assert str(info.value) == f"argument '{param.name}': {message}"
    elif error is OverflowError:
        assert str(info.value) == OVERFLOW[value]


@pytest.mark.parametrize("entry", ENTRIES, ids=IDS)
def test_accepted_argument_forms(entry):
    required = required_arguments(entry)
    for param in entry.params:
        for form, value in ACCEPTED[type(param)]:
            assert outcome(entry.cls, {**required, param.name: form}) == \
                outcome(entry.cls, {**required, param.name: value}), (param.name, form)
            assert outcome(entry.cls, {**required, param.name: form})[0] in (entry.cls, ValueError)
        if getattr(param, "optional", False) or isinstance(param, catalog.Names):
            assert outcome(entry.cls, {**required, param.name: None}) == outcome(entry.cls, required)


@pytest.mark.parametrize("entry", ENTRIES, ids=IDS)
def test_arguments_bind_by_position_or_keyword(entry):
    cls, name = entry.cls, entry.name
    names = [p.name for p in entry.params]
    values = {**entry.typical, **required_arguments(entry)}
    values = {n: values[n] for n in names if n in values}
    positional = [values[n] for n in names[:len(values)]] if list(values) == names[:len(values)] else None
    if positional is not None:
        assert cls(*positional).__reduce__() == cls(**dict(reversed(values.items()))).__reduce__()
    n = len(names)
    with pytest.raises(TypeError, match=rf"^{name}\(\) takes {n} positional arguments? but {n + 1} were given$"):
        cls(*[None] * (n + 1))
    with pytest.raises(TypeError, match=rf"^{name}\(\) got an unexpected keyword argument 'bogus'$"):
        cls(**required_arguments(entry), bogus=None)
    with pytest.raises(TypeError, match=rf"^{name}\(\) got multiple values for argument '{names[0]}'$"):
        cls(None, **{names[0]: None})
    for position, missing in enumerate(required_arguments(entry)):
        with pytest.raises(TypeError, match=rf"^{name}\(\) missing required argument '{missing}' \(pos {position + 1}\)$"):
            cls()


# A value of the right kind that a validating constructor may refuse, and one of the wrong kind.
LIKELY_INVALID = {catalog.Size: 0, catalog.Real: 0.0, catalog.Name: "", catalog.Flag: False, catalog.Names: []}
WRONG_KIND = {catalog.Size: "x", catalog.Real: "x", catalog.Name: 5, catalog.Flag: "x", catalog.Names: "x"}


@pytest.mark.parametrize("entry", ENTRIES, ids=IDS)
def test_arguments_are_checked_in_order(entry):
    names = [p.name for p in entry.params]
    # Binding comes before conversion, conversions go in parameter order, and every conversion
    # comes before the native constructor's own checks.
    with pytest.raises(TypeError, match="unexpected keyword argument 'bogus'"):
        entry.cls(**{p.name: WRONG_KIND[type(p)] for p in entry.params}, bogus=1)
    with pytest.raises(TypeError, match=f"^argument '{names[0]}'"):
        entry.cls(**{p.name: WRONG_KIND[type(p)] for p in entry.params})
    last = entry.params[-1]
    with pytest.raises(TypeError, match=f"^argument '{last.name}'"):
        entry.cls(**{p.name: LIKELY_INVALID[type(p)] for p in entry.params[:-1]}, **{last.name: WRONG_KIND[type(last)]})


# ---------------------------------------------------------------------------------------------
# Methods


@pytest.mark.parametrize("entry, method", [(e, m) for e in ENTRIES for m in ("chunk",) + e.text_methods],
                         ids=[f"{e.name}.{m}" for e in ENTRIES for m in ("chunk",) + e.text_methods])
def test_text_methods_take_one_str(entry, method):
    call = getattr(entry.build(), method)
    text = "Some text here. And a second sentence follows it."
    assert plain(call(text=text)) == plain(call(text))
    for args, kwargs, message in [
        ((5,), {}, "argument 'text': 'int' object cannot be converted to 'PyString'"),
        ((), {}, f"{method}() missing required argument 'text' (pos 1)"),
        ((text, text), {}, f"{method}() takes 1 positional argument but 2 were given"),
        ((), {"txt": text}, f"{method}() got an unexpected keyword argument 'txt'"),
    ]:
        with pytest.raises(TypeError) as info:
            call(*args, **kwargs)
        assert str(info.value) == message
    with pytest.raises(UnicodeEncodeError):
        call("lone \ud800 surrogate")


@pytest.mark.parametrize("entry", ENTRIES, ids=IDS)
def test_batches_agree_with_single_calls(entry):
    chunker = entry.build()
    # Enough documents that the pool splits them between workers.
    texts = catalog.sample_texts() * 3
    singles = [[] if catalog.is_blank(t) else chunker.chunk(t) for t in texts]
    assert sum(map(len, singles)) > len(texts)
    # The source carries every key the chunker writes: the chunker's own values must win, and the
    # source's other keys are carried over.
    own_keys = {key for chunks in singles for doc in chunks for key in doc.metadata}
    docs = [slivr.Document(t, {**{key: "from source" for key in own_keys}, "source": i}) for i, t in enumerate(texts)]
    expected = [(c.content, {**d.metadata, **c.metadata, "doc_index": i, "chunk_index": k})
                for i, (d, chunks) in enumerate(zip(docs, singles)) for k, c in enumerate(chunks)]
    assert plain(chunker.chunk_documents(docs)) == expected
    assert plain(chunker.par_chunk_documents(docs)) == expected
    assert plain(chunker.par_chunk_texts(texts)) == plain(singles)
