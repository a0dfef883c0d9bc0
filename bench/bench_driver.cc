// SPDX-License-Identifier: Apache-2.0
// Runs this program and the tools users compare it with side by side and
// prints one table of wall-time ratios and peak memory.
//
//   skorvan_bench_driver --skorvan BIN --data DIR [--pairs N] [--out FILE]
//                        [--micro FILE] [--only TEXT] [--revision TEXT]
//
// For each row the two commands run in turn, A B A B ..., N pairs after one
// warm-up run of each, with the input in the page cache. The ratio of every
// pair (ours / peer) is taken and the median, minimum and maximum reported:
// pairing cancels most of the drift on a shared machine. A row without a
// target whose peer's warm-up run takes kSlowPeerSeconds or more (binwalk's
// scans, about a minute each) gets kSlowPeerPairs pairs: its ratio lies far
// from any threshold, and full pairs would add a quarter hour. Peak resident
// memory comes from wait4's rusage. DIR holds the files that make-data.sh
// makes. --micro names a file of micro-benchmark output to include; --only
// runs just the rows whose "command vs peer" text contains TEXT; --revision
// names the source revision measured, for the report.
#include <fcntl.h>
#include <ftw.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct RunResult {
  double seconds = 0;
  double cpu_seconds = 0;  // user and system, the threads and waited children included
  long max_rss_kib = 0;
  bool ok = false;
  std::string output;  // standard output, when captured
};

// Runs argv with stdin and stderr on /dev/null and stdout on /dev/null or a
// pipe that is read to its end.
RunResult Run(const std::vector<std::string>& argv, bool capture) {
  RunResult result;
  int pipe_fds[2] = {-1, -1};
  if (capture && ::pipe(pipe_fds) != 0) return result;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return result;
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(capture ? pipe_fds[1] : null_fd, 1);
    ::dup2(null_fd, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (capture) {
    ::close(pipe_fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
  }
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.max_rss_kib = usage.ru_maxrss;
  const auto seconds_of = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  result.cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  result.ok = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
  return result;
}

// Reads a file to its end so that it sits in the page cache.
void Warm(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  std::vector<char> buffer(1 << 20);
  while (::read(fd, buffer.data(), buffer.size()) > 0) {
  }
  ::close(fd);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Mib(long kib) { return Fixed(static_cast<double>(kib) / 1024.0, 1); }

// The first 32 lowercase hex digits that follow "] = " or "\"md5\":\"" (ours,
// console or JSON) or start a line (md5sum): enough to check that both saw
// the same bytes.
std::string FindDigest(const std::string& text, bool ours) {
  std::size_t from = 0;
  if (ours) {
    const std::size_t console = text.find("] = ");
    const std::size_t json = text.find("\"md5\":\"");
    if (console != std::string::npos) {
      from = console + 4;
    } else if (json != std::string::npos) {
      from = json + 7;
    } else {
      return "";
    }
  }
  return text.substr(from, std::min<std::size_t>(32, text.size() - std::min(from, text.size())));
}

struct Row {
  std::string label;       // what runs, for the table
  std::string peer_label;  // the peer, for the table
  std::vector<std::string> ours;
  std::vector<std::string> peer;
  std::string input;          // file to keep in the page cache
  double target;              // highest acceptable median ratio; 0 for none
  bool check_digest = false;  // compare the MD5 digests once
  std::string cleanup;        // file the command leaves behind
  int scan_jobs = 0;          // a scan of the corpus with this many jobs; 0: not a scan
};

struct RowResult {
  std::vector<double> ratios;
  long ours_rss = 0, peer_rss = 0;
  double ours_median_s = 0, peer_median_s = 0;
  std::string error;
};

constexpr double kSlowPeerSeconds = 20;
constexpr int kSlowPeerPairs = 2;

RowResult Measure(const Row& row, int pairs) {
  RowResult r;
  Warm(row.input);
  const RunResult warm_ours = Run(row.ours, row.check_digest);
  const RunResult warm_peer = Run(row.peer, row.check_digest);
  if (!warm_ours.ok || !warm_peer.ok) {
    r.error = "a command failed";
    return r;
  }
  if (row.check_digest &&
      FindDigest(warm_ours.output, true) != FindDigest(warm_peer.output, false)) {
    r.error = "MD5 digests differ";
    return r;
  }
  if (row.target == 0 && warm_peer.seconds >= kSlowPeerSeconds) pairs = std::min(pairs, kSlowPeerPairs);
  std::vector<double> ours_s, peer_s;
  for (int i = 0; i < pairs; ++i) {
    const RunResult a = Run(row.ours, false);
    const RunResult b = Run(row.peer, false);
    if (!a.ok || !b.ok) {
      r.error = "a command failed";
      return r;
    }
    r.ratios.push_back(a.seconds / b.seconds);
    ours_s.push_back(a.seconds);
    peer_s.push_back(b.seconds);
    r.ours_rss = std::max(r.ours_rss, a.max_rss_kib);
    r.peer_rss = std::max(r.peer_rss, b.max_rss_kib);
    std::fprintf(stderr, ".");
  }
  r.ours_median_s = Median(ours_s);
  r.peer_median_s = Median(peer_s);
  if (!row.cleanup.empty()) std::remove(row.cleanup.c_str());
  return r;
}

// "AMD EPYC (family 26, model 2)": the model name, and the family and model
// numbers that tell apart CPUs sold under one name.
std::string CpuModel() {
  std::ifstream info("/proc/cpuinfo");
  std::string line, name = "unknown", family, model;
  auto value = [&line] {
    const std::size_t colon = line.find(':');
    return colon == std::string::npos ? std::string() : line.substr(colon + 2);
  };
  while (std::getline(info, line)) {
    if (line.rfind("model name", 0) == 0 && name == "unknown") name = value();
    if (line.rfind("cpu family", 0) == 0 && family.empty()) family = value();
    if (line.rfind("model\t", 0) == 0 && model.empty()) model = value();
  }
  if (!family.empty() && !model.empty()) name += " (family " + family + ", model " + model + ")";
  return name;
}

std::string Kernel() {
  struct utsname names {};
  return ::uname(&names) == 0 ? std::string(names.release) : "unknown";
}

std::string Today() {
  const std::time_t now = std::time(nullptr);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M %Z", std::localtime(&now));
  return text;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// The regular files under a folder and their bytes, links not followed.
struct CorpusSize {
  std::uint64_t files = 0, bytes = 0;
};
CorpusSize corpus_size;

CorpusSize MeasureCorpus(const std::string& folder) {
  corpus_size = {};
  ::nftw(
      folder.c_str(),
      [](const char*, const struct stat* info, int type, struct FTW*) {
        if (type == FTW_F && S_ISREG(info->st_mode)) {
          ++corpus_size.files;
          corpus_size.bytes += static_cast<std::uint64_t>(info->st_size);
        }
        return 0;
      },
      64, FTW_PHYS);
  return corpus_size;
}

}  // namespace

int main(int argc, char** argv) {
  std::string skorvan, data, out, micro, only, revision, pairs_text = "5";
  const struct {
    const char* flag;
    std::string* value;
  } kFlags[] = {{"--skorvan", &skorvan},  {"--data", &data},   {"--pairs", &pairs_text},
                {"--out", &out},          {"--micro", &micro}, {"--only", &only},
                {"--revision", &revision}};
  bool usage = false;
  for (int i = 1; i < argc; i += 2) {
    const auto* known = std::find_if(std::begin(kFlags), std::end(kFlags),
                                     [&](const auto& f) { return f.flag == std::string(argv[i]); });
    if (known == std::end(kFlags) || i + 1 >= argc) {
      usage = true;
      break;
    }
    *known->value = argv[i + 1];
  }
  const int pairs = std::max(1, std::atoi(pairs_text.c_str()));
  if (usage || skorvan.empty() || data.empty()) {
    std::fprintf(stderr,
                 "usage: %s --skorvan BIN --data DIR [--pairs N] [--out FILE] [--micro FILE]"
                 " [--only TEXT] [--revision TEXT]\n",
                 argv[0]);
    return 2;
  }

  std::vector<Row> rows;
  const struct {
    const char* file;
    const char* kind;
  } kData[] = {{"random.bin", "random"}, {"code.bin", "machine code"}, {"zeros.bin", "zeros"}};
  for (const auto& d : kData) {
    const std::string f = data + "/" + d.file;
    const double f_target = std::string(d.kind) == "zeros" ? 0 : 0.90;
    rows.push_back({std::string("-f, 1 GiB ") + d.kind,
                    "md5sum",
                    {skorvan, "-f", f},
                    {"md5sum", f},
                    f,
                    f_target,
                    true,
                    ""});
  }
  {
    const std::string f = data + "/random.bin";
    rows.push_back({"-f, 1 GiB random", "ent", {skorvan, "-f", f}, {"ent", f}, f, 0, false, ""});
  }
  // -json -f takes every figure, the ent ones included, in the same pass.
  for (const auto& d : kData) {
    const std::string f = data + "/" + d.file;
    const double target = std::string(d.kind) == "zeros" ? 0 : 1.0;
    rows.push_back({std::string("-json -f, 1 GiB ") + d.kind,
                    "md5sum",
                    {skorvan, "-json", "-f", f},
                    {"md5sum", f},
                    f,
                    target,
                    true,
                    ""});
  }
  {
    const std::string f = data + "/random.bin";
    rows.push_back({"-json -f, 1 GiB random", "ent", {skorvan, "-json", "-f", f}, {"ent", f}, f, 0,
                    false, ""});
  }
  const std::string gib = std::to_string(1u << 30);
  for (const auto& d : kData) {
    const std::string f = data + "/" + d.file;
    rows.push_back({std::string("-range 0 1GiB, ") + d.kind,
                    "md5sum",
                    {skorvan, "-f", f, "-range", "0", gib},
                    {"md5sum", f},
                    f,
                    0.30,
                    false,
                    ""});
    rows.push_back({std::string("-range 0 1GiB, ") + d.kind,
                    "cat",
                    {skorvan, "-f", f, "-range", "0", gib},
                    {"cat", f},
                    f,
                    0,
                    false,
                    ""});
  }
  for (const auto& d : kData) {
    const std::string f = data + "/" + d.file;
    rows.push_back({std::string("-graph 1 1, ") + d.kind,
                    "md5sum",
                    {skorvan, "-f", f, "-graph", "1", "1"},
                    {"md5sum", f},
                    f,
                    0.30,
                    false,
                    f + ".htm"});
  }
  // The entropy map: at the default block size (256 KiB blocks for 1 GiB)
  // and at 1 KiB blocks, and against binwalk's entropy scan (plot off, its
  // own default block size) on the same file.
  for (const auto& d : kData) {
    const std::string f = data + "/" + d.file;
    // Machine code makes many more regions than random bytes: 0.40.
    const bool code = std::string(d.kind) == "machine code";
    rows.push_back({std::string("-map, 1 GiB ") + d.kind, "md5sum", {skorvan, "-f", f, "-map"},
                    {"md5sum", f}, f, code ? 0.40 : 0.30, false, ""});
    rows.push_back({std::string("-map 1K, 1 GiB ") + d.kind, "md5sum",
                    {skorvan, "-f", f, "-map", "1K"}, {"md5sum", f}, f, 0.40, false, ""});
  }
  {
    const std::string f = data + "/random.bin";
    rows.push_back({"-map, 1 GiB random", "binwalk -E -N", {skorvan, "-f", f, "-map"},
                    {"binwalk", "-E", "-N", f}, f, 0, false, ""});
  }
  // The report page against the map of the same file (it reads once: at
  // most 1.1 x), on 1 GiB of random bytes and of machine code and on the
  // sparse files with planted streams (1 and 16 GiB).
  for (const auto& [file, kind] : {std::pair<const char*, const char*>{"random.bin", "1 GiB random"},
                                   {"code.bin", "1 GiB machine code"},
                                   {"report1.bin", "1 GiB sparse, planted"},
                                   {"report16.bin", "16 GiB sparse, planted"}}) {
    const std::string f = data + "/" + file;
    rows.push_back({std::string("-report, ") + kind, "-map", {skorvan, "-f", f, "-report", f + ".report.html"},
                    {skorvan, "-f", f, "-map"}, f, 1.1, false, f + ".report.html"});
  }
  // The codec streams: on random bytes against md5sum; on 256 MiB of code
  // compressed by each codec against the codec's own integrity test; and
  // on a composite of planted streams against binwalk's signature scan.
  {
    const std::string f = data + "/random.bin";
    rows.push_back({"-streams, 1 GiB random", "md5sum", {skorvan, "-f", f, "-streams"}, {"md5sum", f}, f,
                    0.25, false, ""});
  }
  const struct {
    const char* file;
    const char* label;
    std::vector<std::string> test;
  } kCodecs[] = {{"code.gz", "gzip -6", {"gzip", "-t"}},
                 {"code.xz", "xz -6", {"xz", "-t", "-T1"}},
                 {"code.bz2", "bzip2 -9", {"bzip2", "-t"}},
                 {"code.zst", "zstd -3", {"zstd", "-q", "-t"}},
                 {"code.lz4", "lz4", {"lz4", "-q", "-t"}}};
  for (const auto& c : kCodecs) {
    const std::string f = data + "/" + c.file;
    std::vector<std::string> test = c.test;
    test.push_back(f);
    const std::string peer = test[0] + " " + test[1];
    rows.push_back({std::string("-streams, 256 MiB code, ") + c.label, peer, {skorvan, "-f", f, "-streams"}, test,
                    f, 1.1, false, ""});
    rows.push_back({std::string("-map, 256 MiB code, ") + c.label, peer, {skorvan, "-f", f, "-map"}, test, f,
                    1.1, false, ""});
  }
  {
    const std::string f = data + "/streams.bin";
    rows.push_back({"-streams, 64 MiB composite", "binwalk -B", {skorvan, "-f", f, "-streams"},
                    {"binwalk", "-B", f}, f, 0, false, ""});
    rows.push_back({"-streams -headerless, 64 MiB composite", "binwalk -B",
                    {skorvan, "-f", f, "-streams", "-headerless"}, {"binwalk", "-B", f}, f, 0, false, ""});
  }
  {
    // The firmware-like composite (make-data.sh): what each side finds is
    // in docs/streams.md; here, the time.
    const std::string f = data + "/firmware.bin";
    rows.push_back({"-streams -headerless, firmware composite", "binwalk -B",
                    {skorvan, "-f", f, "-streams", "-headerless"}, {"binwalk", "-B", f}, f, 0, false, ""});
  }
  // The search for raw deflate and LZMA-alone, off by default, against the
  // targets it must meet to become the default.
  for (const auto& d : kData) {
    if (std::string(d.kind) == "zeros") continue;
    const std::string f = data + "/" + d.file;
    const bool code = std::string(d.kind) == "machine code";
    rows.push_back({std::string("-streams -headerless, 1 GiB ") + d.kind, "md5sum",
                    {skorvan, "-f", f, "-streams", "-headerless"}, {"md5sum", f}, f, code ? 0.50 : 0.25, false,
                    ""});
    rows.push_back({std::string("-map -headerless, 1 GiB ") + d.kind, "md5sum",
                    {skorvan, "-f", f, "-map", "-headerless"}, {"md5sum", f}, f, code ? 0.40 : 0.30, false, ""});
  }
  {
    const std::string f = data + "/sections.elf";
    rows.push_back({"-elf, 256 MiB, 256 sections",
                    "md5sum",
                    {skorvan, "-elf", f},
                    {"md5sum", f},
                    f,
                    0.30,
                    false,
                    ""});
  }

  {
    // Time linear in the sections; memory: see the memory table.
    const std::string f = data + "/sections-300k.elf";
    rows.push_back({"-elf, 22 MiB, 300,000 sections", "md5sum", {skorvan, "-elf", f}, {"md5sum", f},
                    f, 0, false, ""});
    // The cost per section against a reader of the section table alone.
    rows.push_back({"-elf, 22 MiB, 300,000 sections", "readelf -S -W", {skorvan, "-elf", f},
                    {"readelf", "-S", "-W", f}, f, 3.0, false, ""});
    rows.push_back({"-sections, 22 MiB ELF, 300,000 sections", "readelf -S -W",
                    {skorvan, "-sections", f}, {"readelf", "-S", "-W", f}, f, 3.0, false, ""});
  }

  {
    // readpe -S refuses images of more than 96 sections, so the listing
    // peer is llvm-readobj, which reads the same section table.
    const std::string f = data + "/sections.exe";
    rows.push_back({"-sections, 256 MiB PE, 256 sections",
                    "md5sum",
                    {skorvan, "-sections", f},
                    {"md5sum", f},
                    f,
                    0.30,
                    false,
                    ""});
    rows.push_back({"-sections, 256 MiB PE, 256 sections",
                    "llvm-readobj --sections",
                    {skorvan, "-sections", f},
                    {"llvm-readobj-14", "--sections", f},
                    f,
                    0,
                    false,
                    ""});
  }
  // The scan of a corpus of real files: two jobs against one, and against
  // md5sum on two cores, as a user would run it.
  const std::string corpus = data + "/corpus";
  {
    const std::string find_md5sum =
        "find \"$1\" -type f -print0 | xargs -0 -P 2 -n 64 md5sum";
    rows.push_back({"-scan -jobs 2, corpus",
                    "-scan -jobs 1",
                    {skorvan, "-scan", "-jobs", "2", corpus},
                    {skorvan, "-scan", "-jobs", "1", corpus},
                    "",
                    1 / 1.7,
                    false,
                    "",
                    2});
    rows.push_back({"-scan -jobs 2, corpus",
                    "find, xargs -0 -P 2 -n 64 md5sum",
                    {skorvan, "-scan", "-jobs", "2", corpus},
                    {"sh", "-c", find_md5sum, "sh", corpus},
                    "",
                    1.5,
                    false,
                    "",
                    2});
  }
  std::ostringstream scans;

  std::ostringstream table;
  table << "| Command (ours) | Peer | Ratio median | Min | Max | Target | Ours s | Peer s"
           " | Ours RSS MiB | Peer RSS MiB |\n"
        << "|---|---|---|---|---|---|---|---|---|---|\n";
  bool all_met = true;
  for (const Row& row : rows) {
    if (!only.empty() && (row.label + " vs " + row.peer_label).find(only) == std::string::npos) {
      continue;
    }
    std::fprintf(stderr, "%s vs %s ", row.label.c_str(), row.peer_label.c_str());
    const RowResult r = Measure(row, pairs);
    std::fprintf(stderr, "\n");
    table << "| `" << row.label << "` | " << row.peer_label << " | ";
    if (!r.error.empty()) {
      table << "ERROR: " << r.error << " | | | | | | | |\n";
      all_met = false;
      continue;
    }
    const double median = Median(r.ratios);
    const auto [lo, hi] = std::minmax_element(r.ratios.begin(), r.ratios.end());
    std::string verdict = "";
    if (row.target > 0) {
      const bool met = median <= row.target;
      all_met = all_met && met;
      verdict = "<= " + Fixed(row.target, 2) + (met ? " met" : " MISSED");
    }
    table << Fixed(median, 3) << " | " << Fixed(*lo, 3) << " | " << Fixed(*hi, 3) << " | "
          << verdict << " | " << Fixed(r.ours_median_s, 3) << " | " << Fixed(r.peer_median_s, 3)
          << " | " << Mib(r.ours_rss) << " | " << Mib(r.peer_rss) << " |\n";
    if (row.scan_jobs > 0) {
      // Throughput of both sides, and our memory against 16 MiB + 56 MiB a
      // job: 16 MiB of its own and up to 40 MiB for one codec stream's
      // decoder at its bound (the README's scan section).
      if (scans.tellp() == 0) {
        const CorpusSize size = MeasureCorpus(corpus);
        scans << "Corpus: " << size.files << " regular files, " << Fixed(double(size.bytes) / 1e6, 0)
              << " MB.\n\n| Command | Median s | Files/s | MB/s | Peak RSS MiB | Memory target |\n"
              << "|---|---|---|---|---|---|\n";
      }
      const auto line = [&](const std::string& label, double seconds, long rss, int jobs) {
        const long limit_kib = 16 * 1024 + 56 * 1024 * jobs;
        scans << "| `" << label << "` | " << Fixed(seconds, 3) << " | "
              << Fixed(double(corpus_size.files) / seconds, 0) << " | "
              << Fixed(double(corpus_size.bytes) / 1e6 / seconds, 0) << " | " << Mib(rss) << " | "
              << (jobs > 0 ? "<= " + std::to_string(16 + 56 * jobs) +
                                 (rss <= limit_kib ? " met" : " MISSED")
                           : std::string())
              << " |\n";
        if (jobs > 0) all_met = all_met && rss <= limit_kib;
      };
      line(row.label, r.ours_median_s, r.ours_rss, row.scan_jobs);
      const bool peer_is_scan = row.peer[0] == skorvan;
      line(row.peer_label, r.peer_median_s, r.peer_rss, peer_is_scan ? 1 : 0);
    }
  }

  // Peak memory on the 5 GiB sparse file: one run of every command (with
  // --only, when TEXT is "memory").
  std::ostringstream memory;
  if (only.empty() || only == "memory") {
    memory << "| Command on the 5 GiB file | Wall s | Peak RSS MiB | Target |\n|---|---|---|---|\n";
    const std::string f = data + "/sparse.bin";
    const std::string five = std::to_string(std::uint64_t{5} << 30);
    const std::vector<std::vector<std::string>> commands = {
        {skorvan, "-f", f},
        {skorvan, "-f", f, "-range", "0", five},
        {skorvan, "-f", f, "-graph", "1", "1"},
        {skorvan, "-elf", f},
        {skorvan, "-f", f, "-map", "1K", "-page", f + ".map.html"},
        {skorvan, "-sections", f},
        {"md5sum", f},
    };
    for (const auto& command : commands) {
      std::string shown;
      for (std::size_t i = 1; i < command.size(); ++i) {
        shown += (i > 1 ? " " : "") + (command[i] == f                ? std::string("sparse.bin")
                                       : command[i] == f + ".map.html" ? std::string("map.html")
                                                                       : command[i]);
      }
      if (command[0] != skorvan) shown = command[0] + " " + shown;
      std::fprintf(stderr, "memory: %s\n", shown.c_str());
      const RunResult r = Run(command, false);
      const bool ours = command[0] == skorvan;
      const bool met = r.ok && r.max_rss_kib <= 16 * 1024;
      if (ours) all_met = all_met && met;
      memory << "| `" << shown << "` | " << (r.ok ? Fixed(r.seconds, 2) : "ERROR") << " | "
             << Mib(r.max_rss_kib) << " | " << (ours ? (met ? "<= 16 met" : "<= 16 MISSED") : "")
             << " |\n";
    }
    std::remove((f + ".htm").c_str());
    std::remove((f + ".map.html").c_str());
  }
  {
    // The report page's size: at most 5 MiB for any input, at most 1 MiB
    // for one under 100 MiB.
    memory << "\n| Report page of | Input MiB | Page KiB | Wall s | Peak RSS MiB | Target |\n"
           << "|---|---|---|---|---|---|\n";
    for (const char* file : {"streams.bin", "report1.bin", "random.bin", "code.bin", "report16.bin"}) {
      if (!only.empty() && only != "memory" && std::string(file).find(only) == std::string::npos) continue;
      const std::string f = data + "/" + file, page = f + ".report.html";
      std::fprintf(stderr, "report page: %s\n", file);
      const RunResult r = Run({skorvan, "-f", f, "-report", page}, false);
      struct stat in {}, out {};
      const bool made = r.ok && ::stat(f.c_str(), &in) == 0 && ::stat(page.c_str(), &out) == 0;
      const long limit = in.st_size < (100L << 20) ? 1L << 20 : 5L << 20;
      const bool met = made && out.st_size <= limit;
      all_met = all_met && met;
      memory << "| `" << file << "` | " << Fixed(double(in.st_size) / (1 << 20), 0) << " | "
             << (made ? Fixed(double(out.st_size) / 1024, 0) : "ERROR") << " | " << Fixed(r.seconds, 2)
             << " | " << Mib(r.max_rss_kib) << " | <= " << (limit >> 20) << " MiB" << (met ? " met" : " MISSED")
             << " |\n";
      if (!made || std::getenv("SKORVAN_BENCH_KEEP_PAGES") == nullptr) std::remove(page.c_str());
    }
  }
  {
    // -json -map keeps no region in memory beyond a batch: 16,384 regions
    // of 64 KiB at 1 KiB blocks (a million blocks) within 16 MiB.
    std::fprintf(stderr, "memory: -json -f alternating.bin -map 1K\n");
    const RunResult r =
        Run({skorvan, "-json", "-f", data + "/alternating.bin", "-map", "1K"}, false);
    const bool met = r.ok && r.max_rss_kib <= 16 * 1024;
    all_met = all_met && met;
    memory << "\n| Command on 1 GiB of alternating 64 KiB zero and random pieces | Wall s | "
              "Peak RSS MiB | Target |\n|---|---|---|---|\n"
           << "| `-json -f alternating.bin -map 1K` | " << (r.ok ? Fixed(r.seconds, 2) : "ERROR")
           << " | " << Mib(r.max_rss_kib) << " | " << (met ? "<= 16 met" : "<= 16 MISSED")
           << " |\n";
  }
  {
    // The ELF reader keeps a few bytes a section: at most 64 a section on
    // top of the 16 MiB that every command stays within.
    constexpr long kSections = 300000;
    constexpr long kTargetKib = 16 * 1024 + kSections * 64 / 1024;
    std::fprintf(stderr, "memory: -elf sections-300k.elf\n");
    const RunResult r = Run({skorvan, "-elf", data + "/sections-300k.elf"}, false);
    const bool met = r.ok && r.max_rss_kib <= kTargetKib;
    all_met = all_met && met;
    memory << "\n| Command on the 300,000-section ELF file | Wall s | Peak RSS MiB | Target |\n"
           << "|---|---|---|---|\n"
           << "| `-elf sections-300k.elf` | " << (r.ok ? Fixed(r.seconds, 2) : "ERROR") << " | "
           << Mib(r.max_rss_kib) << " | <= 16 + 64 B x 300,000 = " << Mib(kTargetKib)
           << (met ? " met" : " MISSED") << " |\n";
  }

  // Files dense with codec headers (bench/make-dense.py, 64 MiB each): the
  // CPU time and peak memory of -streams and -map, against fixed bounds
  // (no peer: the finder's cost on input built against it), and the
  // streams listed from the file against those listed from a pipe written
  // 128 KiB (cat) and 4 KiB (dd) at a time, which must be the same.
  std::ostringstream dense;
  if (only.empty() || only == "dense") {
    constexpr double kDenseCpuSeconds = 4;
    constexpr long kDenseRssKib = 64 * 1024;
    dense << "| 64 MiB dense file | -streams CPU s | RSS MiB | -map CPU s | RSS MiB | Pipe lists "
             "(128 KiB, 4 KiB writes) | Target |\n|---|---|---|---|---|---|---|\n";
    // The streams array of a -json -streams document.
    const auto streams_of = [](const std::string& text) {
      const std::size_t from = text.find("\"streams\":[");
      const std::size_t to = text.rfind("],\"size\":");
      return from == std::string::npos || to == std::string::npos || to < from ? std::string("?")
                                                                                : text.substr(from, to - from);
    };
    for (const char* kind : {"gzip", "zlib", "bzip2", "xz", "zstd", "lz4", "zip", "stored", "mixed"}) {
      const std::string f = data + "/dense/dense-" + kind + ".bin";
      std::fprintf(stderr, "dense: %s\n", kind);
      Warm(f);
      const RunResult streams = Run({skorvan, "-json", "-f", f, "-streams"}, true);
      const RunResult map = Run({skorvan, "-f", f, "-map"}, false);
      const std::string listed = streams_of(streams.output);
      bool same = streams.ok && listed != "?";
      for (const char* writer : {"cat \"$1\"", "dd if=\"$1\" bs=4096 status=none"}) {
        const RunResult piped =
            Run({"sh", "-c", std::string(writer) + " | \"$2\" -json -f /dev/stdin -streams", "sh", f, skorvan},
                true);
        same = same && piped.ok && streams_of(piped.output) == listed;
      }
      const bool met = streams.ok && map.ok && same && streams.cpu_seconds <= kDenseCpuSeconds &&
                       map.cpu_seconds <= kDenseCpuSeconds && streams.max_rss_kib <= kDenseRssKib &&
                       map.max_rss_kib <= kDenseRssKib;
      all_met = all_met && met;
      dense << "| `dense-" << kind << ".bin` | " << Fixed(streams.cpu_seconds, 2) << " | "
            << Mib(streams.max_rss_kib) << " | " << Fixed(map.cpu_seconds, 2) << " | " << Mib(map.max_rss_kib)
            << " | " << (same ? "same" : "DIFFER") << " | <= 4 s, <= 64 MiB, same" << (met ? " met" : " MISSED")
            << " |\n";
    }
  }

  std::ostringstream report;
  report << "# Benchmark results\n\n"
         << "Made by `make bench` on " << Today()
         << (revision.empty() ? std::string() : " from revision " + revision) << ".\n\n"
         << "Machine: " << sysconf(_SC_NPROCESSORS_ONLN) << " cores, " << CpuModel() << ", Linux "
         << Kernel() << "; load average at the end " << LoadAverage() << ".\n\n"
         << "Ratio = our wall time / the peer's, per pair of runs (A B A B, " << pairs
         << " pairs after a warm-up, input in the page cache; " << kSlowPeerPairs
         << " for rows without a target whose peer takes " << kSlowPeerSeconds
         << " s or more); median, min and max over the "
            "pairs. Times are the medians in seconds. RSS is the peak resident memory (wait4).\n\n"
         << table.str() << "\n"
         << (scans.tellp() > 0 ? "Scans of the corpus (" + corpus + "):\n\n" + scans.str() + "\n"
                               : std::string())
         << memory.str()
         << (dense.tellp() > 0 ? "\nFiles dense with codec headers (bench/make-dense.py):\n\n" + dense.str()
                               : std::string());
  if (!micro.empty()) {
    std::ifstream in(micro);
    std::stringstream text;
    text << in.rdbuf();
    report
        << "\nMicro-benchmarks (Google Benchmark, one 256 KiB block in cache; M/s and G/s are 2^20 "
           "and 2^30 bytes a second):\n\n```\n"
        << text.str() << "```\n";
  }
  std::printf("%s", report.str().c_str());
  if (!out.empty()) std::ofstream(out) << report.str();
  if (!all_met) std::fprintf(stderr, "Some targets were missed: see the table.\n");
  return 0;
}
