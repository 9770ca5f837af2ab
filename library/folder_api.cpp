// Folder runs through the C interface: the folder tool's own contract
// (tools/folder_run.h), so that the cluster command only schedules.
#include "api_support.h"
#include "folder_run.h"

using namespace od_api;

struct od_folder_run {
    std::unique_ptr<FolderRun> run;
    od_palette palette;
    int strategy;
    bool finished;
    std::string text;  // the last string handed out
};

namespace {

bool Has(const od_folder_run* run, size_t task) { return run && task < run->run->tasks.size(); }

}  // namespace

extern "C" {

od_folder_run* od_folder_open_ex(const char* tool, const char* program, const char* palette,
                                 const od_options* options, const char* input_dir, const char* output_dir,
                                 unsigned flags, char* err, size_t err_size) {
    od_folder_run* made = nullptr;
    Clear(err, err_size);
    Guard(err, err_size, [&]() -> int {
        od_options chosen;
        if (int code = ReadOptions(options, &chosen, err, err_size)) return code;
        if (!tool || !program || !input_dir || !output_dir)
            return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "tool, program and both folders must not be NULL");
        FolderRequest request;
        request.tool = tool;
        request.program = program;
        request.palette = palette;
        request.options = chosen;
        request.input = input_dir;
        request.output = output_dir;
        request.force = flags & OD_FOLDER_FORCE;
        request.recursive = flags & OD_FOLDER_RECURSIVE;
        request.verbose = flags & OD_FOLDER_VERBOSE;
        std::string message;
        std::unique_ptr<FolderRun> run = OpenFolderRun(request, &message);
        if (!run) return Fail(OD_ERROR_FILE, err, err_size, message);
        const int strategy = od_strategy_find(run->program.c_str());
        const Palette* colours = run->palette;
        made = new od_folder_run{std::move(run), {colours, nullptr}, strategy, false, ""};
        return OD_OK;
    });
    return made;
}

od_folder_run* od_folder_open(const char* tool, const char* program, const char* palette, const char* input_dir,
                              const char* output_dir, unsigned flags, char* err, size_t err_size) {
    return od_folder_open_ex(tool, program, palette, nullptr, input_dir, output_dir, flags, err, err_size);
}

const char* od_folder_notes(const od_folder_run* run) { return run ? run->run->notes.c_str() : nullptr; }

int od_folder_strategy(const od_folder_run* run) { return run ? run->strategy : -1; }

// NULL too for -p auto:N, where each converter chooses from its picture.
const od_palette* od_folder_palette(const od_folder_run* run) {
    return run && run->palette.palette ? &run->palette : nullptr;
}

size_t od_folder_task_count(const od_folder_run* run) { return run ? run->run->tasks.size() : 0; }

const char* od_folder_task_input(const od_folder_run* run, size_t task) {
    return Has(run, task) ? run->run->tasks[task].image.input.c_str() : nullptr;
}

const char* od_folder_task_output(const od_folder_run* run, size_t task) {
    return Has(run, task) ? run->run->tasks[task].image.output.c_str() : nullptr;
}

const char* od_folder_record(od_folder_run* run, size_t task, const char* failure, int terminal) {
    if (!Has(run, task) || run->finished) return nullptr;
    try {
        const std::string why = failure ? failure : "";
        run->text = RecordResult(run->run.get(), task, failure ? &why : nullptr, terminal != 0);
        return run->text.c_str();
    } catch (...) {
        return nullptr;
    }
}

const char* od_folder_progress(const od_folder_run* run, unsigned columns) {
    if (!run) return nullptr;
    try {
        const_cast<od_folder_run*>(run)->text = RunProgress(*run->run, columns);
        return run->text.c_str();
    } catch (...) {
        return nullptr;
    }
}

const char* od_folder_finish(od_folder_run* run, int stop_signal) {
    if (!run) return nullptr;
    try {
        run->text = run->finished ? "" : FinishFolderRun(run->run.get(), stop_signal);
        run->finished = true;
        return run->text.c_str();
    } catch (...) {
        return nullptr;
    }
}

int od_folder_exit_status(const od_folder_run* run, int stop_signal) {
    return run ? FolderExitStatus(*run->run, stop_signal) : kCannotStart;
}

void od_folder_close(od_folder_run* run) {
    if (!run) return;
    if (!run->finished) (void)od_folder_finish(run, 0);
    delete run;
}

}  // extern "C"
