// The CPU quota of a container, read from control-group files laid out in a
// temporary folder as the kernel lays them out: what threads = 0 keeps to.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sched.h>

#include "work_threads.h"

namespace {

struct FakeSystem {
    FakeSystem() {
        char pattern[] = "/tmp/work-threads-test-XXXXXX";
        root = mkdtemp(pattern) ? pattern : "";
    }
    ~FakeSystem() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    // A file of the fake system, its folders made.
    void Put(const std::string& path, const std::string& text) const {
        std::filesystem::create_directories(std::filesystem::path(root + path).parent_path());
        std::ofstream(root + path) << text;
    }
    unsigned Limit() const { return CgroupCpuLimit(root + "/proc/cgroup", root + "/proc/mountinfo", root); }
    std::string root;
};

const char kUnifiedMount[] = "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
const char kV1Mounts[] =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
    "39 36 0:35 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n";

struct Case {
    const char* what;
    const char* cgroup;     // /proc/self/cgroup
    const char* mountinfo;  // /proc/self/mountinfo
    std::vector<std::pair<const char*, const char*>> files;
    unsigned cpus;
};

TEST(WorkThreads, CpuQuotaOfTheProcessGroups) {
    const std::vector<Case> cases = {
        {"v2, no quota", "0::/\n", kUnifiedMount, {{"/sys/fs/cgroup/cpu.max", "max 100000\n"}}, 0},
        {"v2, two CPUs in a namespace", "0::/\n", kUnifiedMount, {{"/sys/fs/cgroup/cpu.max", "200000 100000\n"}}, 2},
        {"v2, a part of a CPU rounds up", "0::/\n", kUnifiedMount, {{"/sys/fs/cgroup/cpu.max", "150000 100000\n"}}, 2},
        {"v2, less than one CPU is one", "0::/\n", kUnifiedMount, {{"/sys/fs/cgroup/cpu.max", "5000 100000\n"}}, 1},
        {"v2, the group's own quota",
         "0::/box/app\n",
         kUnifiedMount,
         {{"/sys/fs/cgroup/cpu.max", "max 100000\n"}, {"/sys/fs/cgroup/box/app/cpu.max", "300000 100000\n"}},
         3},
        {"v2, a parent's smaller quota holds",
         "0::/box/app\n",
         kUnifiedMount,
         {{"/sys/fs/cgroup/box/cpu.max", "100000 50000\n"}, {"/sys/fs/cgroup/box/app/cpu.max", "max 100000\n"}},
         2},
        {"v2, a group without the file", "0::/box\n", kUnifiedMount, {}, 0},
        {"v2 mounted beside v1, as on hybrid systems",
         "1:cpu:/\n0::/\n",
         "46 36 0:42 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n",
         {{"/sys/fs/cgroup/unified/cpu.max", "400000 100000\n"}},
         4},
        {"v1, a quota",
         "3:cpu,cpuacct:/\n2:cpuset:/\n",
         kV1Mounts,
         {{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "250000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         3},
        {"v1, no quota (-1)",
         "3:cpu,cpuacct:/\n",
         kV1Mounts,
         {{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         0},
        {"v1, a container's bind mount of its own group",
         "3:cpu,cpuacct:/docker/abc\n",
         "37 36 0:33 /docker/abc /sys/fs/cgroup/cpu,cpuacct ro - cgroup cgroup rw,cpu,cpuacct\n",
         {{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "100000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         1},
        {"v1, a quota on another controller's mount is none",
         "2:cpuset:/\n",
         kV1Mounts,
         {{"/sys/fs/cgroup/cpuset/cpu.cfs_quota_us", "100000\n"}, {"/sys/fs/cgroup/cpuset/cpu.cfs_period_us", "100000\n"}},
         0},
        {"no cgroup files at all", "", "", {}, 0},
        {"garbage in the files", "0::/\n", kUnifiedMount, {{"/sys/fs/cgroup/cpu.max", "lots\n"}}, 0},
    };
    for (const Case& c : cases) {
        FakeSystem system;
        ASSERT_FALSE(system.root.empty());
        if (*c.cgroup) system.Put("/proc/cgroup", c.cgroup);
        if (*c.mountinfo) system.Put("/proc/mountinfo", c.mountinfo);
        for (const auto& [path, text] : c.files) system.Put(path, text);
        EXPECT_EQ(system.Limit(), c.cpus) << c.what;
    }
}

// The machine's own: never above its affinity, never 0.
TEST(WorkThreads, UsableCoresKeepsToTheAffinityAndTheQuota) {
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const unsigned cores = UsableCores();
    EXPECT_GE(cores, 1u);
    EXPECT_LE(cores, static_cast<unsigned>(CPU_COUNT(&set)));
    const unsigned quota = CgroupCpuLimit("/proc/self/cgroup", "/proc/self/mountinfo", "");
    if (quota > 0) {
        EXPECT_LE(cores, quota);
    }
}

}  // namespace
