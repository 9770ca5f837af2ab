// The Python binding of the C library: each function checks and converts its
// arguments, makes one call into include/ordered_dither.h and turns a failure
// into a Python exception. The pure-Python layer (ordered_dither/__init__.py)
// parses palettes, resolves strategies and chooses when to copy an array.
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "ordered_dither.h"

namespace py = pybind11;

namespace {

// Large enough for any message of the library, which cuts longer ones.
constexpr size_t kMessageSize = 1024;

// Raised for OD_ERROR_FILE with (message, errno or 0, the index among the
// call's paths of the file at fault or -1); the Python layer makes the
// OSError of it.
PyObject* file_error = nullptr;

[[noreturn]] void RaiseFile(const char* message, const od_file_error& where,
                            std::initializer_list<const std::string*> paths) {
    int which = -1, i = 0;
    for (const std::string* path : paths) {
        if (where.path == path->c_str()) which = i;
        ++i;
    }
    PyErr_SetObject(file_error, py::make_tuple(message, where.errno_value, which).ptr());
    throw py::error_already_set();
}

[[noreturn]] void Raise(int code, const char* message) {
    switch (code) {
    case OD_ERROR_OUT_OF_MEMORY:
        throw std::bad_alloc();
    case OD_ERROR_NULL_ARGUMENT:
    case OD_ERROR_INTERNAL:
        throw std::runtime_error(message);
    default:  // every other code is a fault in the arguments
        throw py::value_error(message);
    }
}

// Ctrl-C during a long call: on the main thread the library's progress
// callback, at most every 20 ms, takes the GIL and lets Python run its
// signal handlers; one that raises (KeyboardInterrupt) cancels the call,
// whose exception then propagates. Other threads cannot take signals and
// are never called back, so they never wait for the GIL.
struct Interrupt {
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    bool raised = false;

    static int Check(void* data, uint64_t, uint64_t) {
        Interrupt& self = *static_cast<Interrupt*>(data);
        const auto now = std::chrono::steady_clock::now();
        if (now - self.last < std::chrono::milliseconds(20)) return 0;
        self.last = now;
        py::gil_scoped_acquire locked;
        self.raised = PyErr_CheckSignals() != 0;
        return self.raised;
    }

    // With the GIL held, before the call.
    void Arm(od_options* options) {
        const py::module_ threading = py::module_::import("threading");
        if (!threading.attr("current_thread")().is(threading.attr("main_thread")())) return;
        options->progress = &Interrupt::Check;
        options->progress_data = this;
    }

    // After it, with the GIL again: the handler's exception, if it raised.
    void Rethrow(int code) const {
        if (code == OD_ERROR_CANCELLED && raised) throw py::error_already_set();
    }
};

struct PaletteDeleter {
    void operator()(od_palette* palette) const { od_palette_free(palette); }
};

// An od_palette owned by Python; the default one is never freed.
struct PaletteHandle {
    std::unique_ptr<od_palette, PaletteDeleter> palette;

    const od_palette* get() const { return palette.get(); }
    std::vector<uint32_t> colours() const {
        std::vector<uint32_t> out(od_palette_size(get()));
        for (size_t i = 0; i < out.size(); ++i) out[i] = od_palette_colour(get(), i);
        return out;
    }
};

PaletteHandle DefaultPalette() {
    const od_palette* palette = od_default_palette();
    if (!palette) throw std::bad_alloc();
    // od_palette_free leaves the default palette alone.
    return {std::unique_ptr<od_palette, PaletteDeleter>(const_cast<od_palette*>(palette))};
}

PaletteHandle NewPalette(const std::vector<uint32_t>& colours) {
    char err[kMessageSize];
    // No colours is too few, not a NULL argument.
    static const uint32_t none = 0;
    od_palette* palette =
        od_palette_new(colours.empty() ? &none : colours.data(), colours.size(), err, sizeof err);
    if (!palette) throw py::value_error(err);
    return {std::unique_ptr<od_palette, PaletteDeleter>(palette)};
}

PaletteHandle LoadPalette(const std::string& path) {
    char err[kMessageSize];
    od_palette* palette = nullptr;
    od_file_error where = OD_FILE_ERROR_INIT;
    int code;
    {
        py::gil_scoped_release unlocked;
        code = od_palette_load_ex(path.c_str(), &palette, &where, err, sizeof err);
    }
    if (code == OD_ERROR_FILE) RaiseFile(err, where, {&path});
    if (code) Raise(code, err);
    return {std::unique_ptr<od_palette, PaletteDeleter>(palette)};
}

// pixels: H x W x C uint8 whose channels are adjacent and whose pixels lie
// `format` bytes apart (the Python layer copies any other array first).
struct Layout {
    const uint8_t* data;
    od_format format;
    size_t row_stride;
    uint32_t width, height;
};

Layout PixelLayout(const py::array& pixels) {
    // By value: an unpickled array has a dtype object of its own.
    if (!pixels.dtype().equal(py::dtype::of<uint8_t>())) throw py::type_error("pixels must be a uint8 array");
    if (pixels.ndim() != 3 || (pixels.shape(2) != 3 && pixels.shape(2) != 4))
        throw py::value_error("pixels must be an H x W x 3 or H x W x 4 array");
    const py::ssize_t height = pixels.shape(0), width = pixels.shape(1);
    if (height > py::ssize_t{OD_MAX_SIDE} || width > py::ssize_t{OD_MAX_SIDE})
        throw py::value_error("an image of " + std::to_string(width) + " x " + std::to_string(height) +
                              " pixels is larger than " + std::to_string(OD_MAX_SIDE) + " a side");
    // A stride along a dimension of length 1 means nothing and may be anything.
    const py::ssize_t channel_stride = pixels.shape(2) > 1 ? pixels.strides(2) : 1;
    const py::ssize_t pixel_stride = width > 1 ? pixels.strides(1) : pixels.shape(2);
    const py::ssize_t row_stride = height > 1 ? pixels.strides(0) : pixel_stride * width;
    if (height > 0 && width > 0 &&
        (channel_stride != 1 || (pixel_stride != OD_RGB8 && pixel_stride != OD_RGBA8) ||
         row_stride < pixel_stride * width))
        throw py::value_error("pixels' strides need a copy (the Python layer makes it)");
    return {static_cast<const uint8_t*>(pixels.data()),
            static_cast<od_format>(height > 0 && width > 0 ? pixel_stride : py::ssize_t{OD_RGB8}),
            static_cast<size_t>(row_stride), static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

py::array_t<uint8_t> Dither(int strategy, const PaletteHandle& palette, const py::array& pixels,
                            uint32_t origin_x, uint32_t origin_y, int threads, bool transparency) {
    const Layout in = PixelLayout(pixels);
    py::array_t<uint8_t> indices({py::ssize_t{in.height}, py::ssize_t{in.width}});
    uint8_t* out = indices.mutable_data();
    char err[kMessageSize];
    int code;
    od_options options = OD_OPTIONS_INIT;
    options.threads = threads;
    options.transparency = transparency;
    Interrupt interrupt;
    interrupt.Arm(&options);
    {
        py::gil_scoped_release unlocked;
        code = od_dither_ex(strategy, palette.get(), in.data, in.format, in.row_stride, in.width, in.height,
                            origin_x, origin_y, out, in.width, &options, err, sizeof err);
    }
    interrupt.Rethrow(code);
    if (code) Raise(code, err);
    return indices;
}

// -p's argument: the palette, or none and N for "auto:N".
std::pair<py::object, unsigned> PaletteFromArgument(const std::string& argument) {
    char err[kMessageSize];
    od_palette* palette = nullptr;
    od_file_error where = OD_FILE_ERROR_INIT;
    unsigned automatic = 0;
    int code;
    {
        py::gil_scoped_release unlocked;
        code = od_palette_from_argument(argument.c_str(), &automatic, &palette, &where, err, sizeof err);
    }
    if (code == OD_ERROR_FILE) RaiseFile(err, where, {&argument});
    if (code) Raise(code, err);
    if (!palette) return {py::none(), automatic};
    return {py::cast(PaletteHandle{std::unique_ptr<od_palette, PaletteDeleter>(palette)}), 0};
}

struct HistogramDeleter {
    void operator()(od_histogram* histogram) const { od_histogram_free(histogram); }
};

// An od_histogram owned by Python, used under its own lock: Python threads
// may share one.
struct Histogram {
    std::unique_ptr<od_histogram, HistogramDeleter> histogram;
    std::unique_ptr<std::mutex> lock = std::make_unique<std::mutex>();

    Histogram() {
        od_histogram* made = nullptr;
        char err[kMessageSize];
        if (int code = od_histogram_new(&made, err, sizeof err)) Raise(code, err);
        histogram.reset(made);
    }

    void Add(const py::array& pixels, bool skip_transparent) {
        const Layout in = PixelLayout(pixels);
        char err[kMessageSize];
        int code;
        {
            py::gil_scoped_release unlocked;
            std::lock_guard<std::mutex> held(*lock);
            code = od_histogram_add(histogram.get(), in.data, in.format, in.row_stride, in.width, in.height,
                                    skip_transparent, err, sizeof err);
        }
        if (code) Raise(code, err);
    }

    void Merge(const Histogram& other) {
        char err[kMessageSize];
        int code;
        if (&other == this) {
            std::lock_guard<std::mutex> held(*lock);
            code = od_histogram_merge(histogram.get(), other.histogram.get(), err, sizeof err);
        } else {
            std::scoped_lock held(*lock, *other.lock);
            code = od_histogram_merge(histogram.get(), other.histogram.get(), err, sizeof err);
        }
        if (code) Raise(code, err);
    }

    uint64_t Pixels() const {
        std::lock_guard<std::mutex> held(*lock);
        return od_histogram_pixels(histogram.get());
    }

    py::bytes ToBytes() const {
        std::string bytes;
        char err[kMessageSize];
        int code;
        {
            std::lock_guard<std::mutex> held(*lock);
            bytes.resize(od_histogram_byte_size(histogram.get()));
            code = od_histogram_to_bytes(histogram.get(), &bytes[0], bytes.size(), err, sizeof err);
        }
        if (code) Raise(code, err);
        return py::bytes(bytes);
    }

    static Histogram FromBytes(const py::bytes& given) {
        const std::string bytes = given;
        od_histogram* made = nullptr;
        char err[kMessageSize];
        if (int code = od_histogram_from_bytes(bytes.data(), bytes.size(), &made, err, sizeof err)) Raise(code, err);
        Histogram histogram;
        histogram.histogram.reset(made);
        return histogram;
    }

    PaletteHandle Palette(size_t n, int threads) const {
        char err[kMessageSize];
        od_palette* palette = nullptr;
        int code;
        {
            py::gil_scoped_release unlocked;
            std::lock_guard<std::mutex> held(*lock);
            code = od_palette_from_histogram(histogram.get(), n, threads, &palette, err, sizeof err);
        }
        if (code) Raise(code, err);
        return {std::unique_ptr<od_palette, PaletteDeleter>(palette)};
    }
};

// The picture averaged over n x n blocks, as a new array of its format.
py::array_t<uint8_t> AverageBlocks(const py::array& pixels, unsigned n) {
    const Layout in = PixelLayout(pixels);
    const py::ssize_t across = n ? (py::ssize_t{in.width} + n - 1) / n : 0;
    const py::ssize_t down = n ? (py::ssize_t{in.height} + n - 1) / n : 0;
    py::array_t<uint8_t> reduced({down, across, py::ssize_t{in.format}});
    uint8_t* out = reduced.mutable_data();
    char err[kMessageSize];
    int code;
    {
        py::gil_scoped_release unlocked;
        code = od_average_blocks(in.data, in.format, in.row_stride, in.width, in.height, n, out,
                                 static_cast<size_t>(across) * in.format, err, sizeof err);
    }
    if (code) Raise(code, err);
    return reduced;
}

void ConvertFile(int strategy, const PaletteHandle& palette, const std::string& input,
                 const std::string& output, bool transparency, unsigned auto_colours, unsigned pixel_size,
                 int threads, bool frames) {
    char err[kMessageSize];
    od_file_error where = OD_FILE_ERROR_INIT;
    int code;
    od_options options = OD_OPTIONS_INIT;
    options.transparency = transparency;
    options.auto_colours = auto_colours;
    options.pixel_size = pixel_size;
    options.threads = threads;
    options.frames = frames;
    Interrupt interrupt;
    interrupt.Arm(&options);
    {
        py::gil_scoped_release unlocked;
        code = od_convert_file_ex(strategy, palette.get(), input.c_str(), output.c_str(), &options, &where, err,
                                  sizeof err);
    }
    interrupt.Rethrow(code);
    if (code == OD_ERROR_FILE) RaiseFile(err, where, {&input, &output});
    if (code) Raise(code, err);
}

}  // namespace

PYBIND11_MODULE(_ordered_dither, m) {
    m.doc() = "The C library libordered_dither, as ordered_dither uses it; call ordered_dither instead.";
    static py::exception<std::runtime_error> file_error_type(m, "FileError", PyExc_Exception);
    file_error = file_error_type.ptr();

    py::class_<PaletteHandle>(m, "PaletteHandle")
        .def("colours", &PaletteHandle::colours, "The colours as 0xRRGGBB, in index order.");
    m.def("default_palette", &DefaultPalette, "od_default_palette()");
    m.def("palette_new", &NewPalette, py::arg("colours"), "od_palette_new(); ValueError with its message.");
    m.def("palette_load", &LoadPalette, py::arg("path"), "od_palette_load_ex(); FileError for a file that cannot be read.");

    std::vector<std::string> labels, names, summaries;
    std::vector<bool> positional;
    for (int i = 0; i < od_strategy_count(); ++i) {
        labels.emplace_back(od_strategy_label(i));
        names.emplace_back(od_strategy_name(i));
        summaries.emplace_back(od_strategy_summary(i));
        positional.push_back(od_strategy_positional(i) == 1);
    }
    m.attr("LABELS") = py::tuple(py::cast(labels));
    m.attr("NAMES") = py::tuple(py::cast(names));
    m.attr("SUMMARIES") = py::tuple(py::cast(summaries));
    m.attr("POSITIONAL") = py::tuple(py::cast(positional));
    m.def("strategy_find", &od_strategy_find, py::arg("name_or_label"), "od_strategy_find()");
    m.attr("MAX_THREADS") = OD_MAX_THREADS;
    m.attr("MAX_COORDINATE") = UINT32_MAX;
    m.attr("MAX_SIDE") = OD_MAX_SIDE;
    m.attr("MAX_PIXELS") = OD_MAX_PIXELS;
    m.attr("VERSION") = od_version();

    m.def("dither", &Dither, py::arg("strategy"), py::arg("palette"), py::arg("pixels"), py::arg("origin_x"),
          py::arg("origin_y"), py::arg("threads"), py::arg("transparency"),
          "od_dither_ex() into a new H x W array, without the GIL.");
    m.def("convert_file", &ConvertFile, py::arg("strategy"), py::arg("palette"), py::arg("input"),
          py::arg("output"), py::arg("transparency"), py::arg("auto_colours"), py::arg("pixel_size"),
          py::arg("threads"), py::arg("frames"),
          "od_convert_file_ex(), without the GIL; auto_colours 0 uses the palette.");
    m.def("palette_from_argument", &PaletteFromArgument, py::arg("argument"),
          "od_palette_from_argument(): (palette, 0), or (None, N) for auto:N.");
    m.def("average_blocks", &AverageBlocks, py::arg("pixels"), py::arg("n"),
          "od_average_blocks() into a new array, without the GIL.");
    m.attr("MAX_PIXEL_SIZE") = OD_MAX_PIXEL_SIZE;
    py::class_<Histogram>(m, "Histogram")
        .def(py::init<>())
        .def("add", &Histogram::Add, py::arg("pixels"), py::arg("skip_transparent"))
        .def("merge", &Histogram::Merge, py::arg("other"))
        .def("pixels", &Histogram::Pixels)
        .def("to_bytes", &Histogram::ToBytes)
        .def_static("from_bytes", &Histogram::FromBytes, py::arg("data"))
        .def("palette", &Histogram::Palette, py::arg("n"), py::arg("threads"));
}
