import gc

import numpy as np
import pytest

import vantu_testing as t

SHAPE_TEXT = "image arrays must have shape (height, width) or (height, width, 3)"
CONTIGUOUS_TEXT = "image arrays must be C-contiguous"


class ArraySubclass(np.ndarray):
    pass


def refusal(type_name):
    return f"argument 'image': '{type_name}' object cannot be converted to 'numpy.ndarray[float32]'"


@pytest.mark.parametrize(
    "image, error, text",
    [
        (np.zeros((2, 2), np.float64), TypeError, refusal("ndarray")),
        (np.zeros((2, 2), np.int32), TypeError, refusal("ndarray")),
        (np.zeros((2, 2), ">f8"), TypeError, refusal("ndarray")),
        (np.zeros((2, 2), np.float64).view(ArraySubclass), TypeError, refusal("ArraySubclass")),
        ([[0.0, 1.0]], TypeError, refusal("list")),
        (None, TypeError, refusal("NoneType")),
        (np.float32(1.0), TypeError, refusal("float32")),
        (np.zeros(4, np.float32), ValueError, SHAPE_TEXT),
        (np.zeros((), np.float32), ValueError, SHAPE_TEXT),
        (np.zeros((2, 2, 1), np.float32), ValueError, SHAPE_TEXT),
        (np.zeros((2, 2, 4), np.float32), ValueError, SHAPE_TEXT),
        (np.zeros((2, 2, 3, 1), np.float32), ValueError, SHAPE_TEXT),
        # the shape is judged before contiguity
        (np.zeros((2, 4, 8), np.float32)[:, :, ::2], ValueError, SHAPE_TEXT),
        (np.zeros((8,), np.float32)[::2], ValueError, SHAPE_TEXT),
        (np.zeros((3, 4), np.float32).T, ValueError, CONTIGUOUS_TEXT),
        (np.zeros((3, 8), np.float32)[:, ::2], ValueError, CONTIGUOUS_TEXT),
        (np.zeros((3, 4, 6), np.float32)[:, :, ::2], ValueError, CONTIGUOUS_TEXT),
    ],
)
def test_image_argument_refusals(image, error, text):
    with pytest.raises(error) as raised:
        t.image_facts(image)
    assert str(raised.value) == text


@pytest.mark.parametrize(
    "image, facts",
    [
        (np.zeros((3, 5), np.float32), (5, 3, 1, 15)),
        (np.zeros((3, 5, 3), np.float32), (5, 3, 3, 45)),
        (np.zeros((0, 5), np.float32), (5, 0, 1, 0)),
        (np.zeros((3, 4), np.float32).T.copy(), (3, 4, 1, 12)),
        (np.zeros((2, 2), np.float32).view(ArraySubclass), (2, 2, 1, 4)),
        (np.zeros((2, 2), "=f4"), (2, 2, 1, 4)),
    ],
)
def test_image_arguments_accepted(image, facts):
    assert t.image_facts(image) == facts


def test_copy_into_stack_image_and_back():
    image = np.arange(24, dtype=np.float32).reshape(2, 4, 3)
    holder = t.sample_holder(image)
    image[0, 0, 0] = 99.0  # the holder copied the samples
    first = holder.image
    assert first.dtype == np.float32 and first.shape == (2, 4, 3) and first.flags.c_contiguous
    np.testing.assert_array_equal(first, np.arange(24, dtype=np.float32).reshape(2, 4, 3))
    assert t.sample_holder(np.ones((2, 3), np.float32)).image.shape == (2, 3)


@pytest.mark.parametrize(
    "shape, text",
    [
        ((0, 5), "invalid image: dimensions must be non-zero and channels must be 1 or 3"),
        ((5, 0, 3), "invalid image: dimensions must be non-zero and channels must be 1 or 3"),
    ],
)
def test_stack_image_refusals(shape, text):
    with pytest.raises(ValueError) as raised:
        t.sample_holder(np.zeros(shape, np.float32))
    assert str(raised.value) == text


def test_result_array_owns_the_engine_buffer():
    gc.collect()
    before = t.live_array_buffers()
    holder = t.sample_holder(np.arange(6, dtype=np.float32).reshape(2, 3))
    array = holder.image
    owner = array.base
    assert type(owner).__name__ == "ArrayBufferOwner"
    assert array.flags.writeable and array.flags.c_contiguous and not array.flags.owndata
    assert t.live_array_buffers() == before + 1

    array[0, 0] = -1.0  # writing reaches neither the object nor the next read
    again = holder.image
    assert again[0, 0] == 0.0
    assert not np.shares_memory(array, again)
    del again

    del holder  # the array outlives the object it came from
    view = array[1:]
    del array, owner
    assert t.live_array_buffers() == before + 1  # the view keeps the buffer
    np.testing.assert_array_equal(view, [[3.0, 4.0, 5.0]])
    del view
    assert t.live_array_buffers() == before


def test_owner_refuses_construction():
    owner_type = type(t.result_array("u8", 1, [1]).base)
    with pytest.raises(TypeError, match="No constructor defined for ArrayBufferOwner"):
        owner_type()


def test_count_maps_are_uint32_copies():
    holder = t.sample_holder(np.array([[1, 2], [3, 4]], np.float32))
    coverage = holder.coverage
    assert coverage.dtype == np.uint32 and coverage.shape == (2, 2)
    np.testing.assert_array_equal(coverage, [[1, 2], [3, 4]])
    color = t.sample_holder(np.full((1, 2, 3), 7.0, np.float32)).coverage
    assert color.shape == (1, 2, 3) and color.dtype == np.uint32


@pytest.mark.parametrize(
    "kind, dtype", [("u8", np.uint8), ("u32", np.uint32), ("f32", np.float32), ("f64", np.float64)]
)
def test_result_arrays_of_every_element_type(kind, dtype):
    array = t.result_array(kind, 6, [2, 3])
    assert array.dtype == dtype and array.shape == (2, 3)
    np.testing.assert_array_equal(array, np.arange(6).reshape(2, 3))
    empty = t.result_array(kind, 0, [0, 4])
    assert empty.shape == (0, 4) and empty.dtype == dtype


@pytest.mark.parametrize(
    "length, shape, text",
    [
        (5, [2, 3], "result buffer holds 5 values, fewer than the 6 its shape needs"),
        (7, [2, 3], "result buffer holds 7 values, more than the 6 its shape needs"),
        (0, [2**40, 2**40], "result array shape overflows"),
        (0, [2**62, 4, 0], "result array shape overflows"),
    ],
)
def test_result_buffer_mismatch(length, shape, text):
    gc.collect()
    before = t.live_array_buffers()
    with pytest.raises(RuntimeError) as raised:
        t.result_array("f32", length, shape)
    assert str(raised.value) == text
    assert t.live_array_buffers() == before
