// The cluster command's folder run: the C interface's folder functions, one
// call each, so that what is converted, what is up to date and what is told
// are the folder tool's own. Paths and messages travel as the file system's
// bytes (os.fsencode, os.fsdecode), so that any file name works.
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "ordered_dither.h"

namespace py = pybind11;

namespace {

py::str Text(const char* text) {
    if (!text) throw std::runtime_error("the folder run was used after it ended");
    PyObject* decoded = PyUnicode_DecodeFSDefault(text);
    if (!decoded) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

class FolderRun {
  public:
    FolderRun(const std::string& tool, const std::string& program, const py::object& palette,
              const py::bytes& input, const py::bytes& output, bool force, bool recursive, bool verbose,
              bool transparency, unsigned pixel_size, bool frames) {
        const std::string colours = palette.is_none() ? "" : std::string(py::bytes(palette));
        const std::string in = input, out = output;
        const unsigned flags = (force ? OD_FOLDER_FORCE : 0) | (recursive ? OD_FOLDER_RECURSIVE : 0) |
                               (verbose ? OD_FOLDER_VERBOSE : 0);
        std::vector<char> err(64 * 1024);
        {
            py::gil_scoped_release unlocked;
            od_options options = OD_OPTIONS_INIT;
            options.transparency = transparency;
            options.pixel_size = pixel_size;
            options.frames = frames;
            run_ = od_folder_open_ex(tool.c_str(), program.c_str(), palette.is_none() ? nullptr : colours.c_str(),
                                     &options, in.c_str(), out.c_str(), flags, err.data(), err.size());
        }
        if (!run_) throw py::value_error(std::string(Text(err.data())));
    }
    ~FolderRun() { od_folder_close(run_); }
    FolderRun(const FolderRun&) = delete;
    FolderRun& operator=(const FolderRun&) = delete;

    py::str Notes() const { return Text(od_folder_notes(Open())); }
    std::string Strategy() const { return od_strategy_label(od_folder_strategy(Open())); }
    std::vector<uint32_t> Colours() const {
        const od_palette* palette = od_folder_palette(Open());  // NULL for -p auto:N
        std::vector<uint32_t> colours(palette ? od_palette_size(palette) : 0);
        for (size_t i = 0; i < colours.size(); ++i) colours[i] = od_palette_colour(palette, i);
        return colours;
    }
    std::vector<std::pair<py::bytes, py::bytes>> Tasks() const {
        std::vector<std::pair<py::bytes, py::bytes>> tasks;
        for (size_t i = 0; i < od_folder_task_count(Open()); ++i)
            tasks.emplace_back(py::bytes(od_folder_task_input(run_, i)), py::bytes(od_folder_task_output(run_, i)));
        return tasks;
    }
    py::str Record(size_t task, const py::object& failure, bool terminal) {
        const std::string why = failure.is_none() ? "" : std::string(py::bytes(failure));
        if (task >= od_folder_task_count(Open())) throw py::index_error("no such task");
        return Text(od_folder_record(run_, task, failure.is_none() ? nullptr : why.c_str(), terminal));
    }
    py::str Progress(unsigned columns) const { return Text(od_folder_progress(Open(), columns)); }
    py::str Finish(int stop_signal) {
        const char* summary;
        {
            py::gil_scoped_release unlocked;
            summary = od_folder_finish(Open(), stop_signal);
        }
        return Text(summary);
    }
    int ExitStatus(int stop_signal) const { return od_folder_exit_status(Open(), stop_signal); }
    void Close() {
        od_folder_close(run_);
        run_ = nullptr;
    }

  private:
    od_folder_run* Open() const {
        if (!run_) throw std::runtime_error("the folder run is closed");
        return run_;
    }
    od_folder_run* run_ = nullptr;
};

}  // namespace

PYBIND11_MODULE(_folder, m) {
    m.doc() = "The folder tool's folder runs, for the cluster command.";
    py::class_<FolderRun>(m, "FolderRun")
        .def(py::init<const std::string&, const std::string&, const py::object&, const py::bytes&,
                      const py::bytes&, bool, bool, bool, bool, unsigned, bool>(),
             py::arg("tool"), py::arg("program"), py::arg("palette"), py::arg("input"), py::arg("output"),
             py::arg("force"), py::arg("recursive"), py::arg("verbose"), py::arg("transparency"),
             py::arg("pixel_size"), py::arg("frames") = false)
        .def_property_readonly("notes", &FolderRun::Notes)
        .def_property_readonly("strategy", &FolderRun::Strategy)
        .def_property_readonly("colours", &FolderRun::Colours)
        .def_property_readonly("tasks", &FolderRun::Tasks)
        .def("record", &FolderRun::Record, py::arg("task"), py::arg("failure"), py::arg("terminal"))
        .def("progress", &FolderRun::Progress, py::arg("columns"))
        .def("finish", &FolderRun::Finish, py::arg("stop_signal"))
        .def("exit_status", &FolderRun::ExitStatus, py::arg("stop_signal"))
        .def("close", &FolderRun::Close);
}
