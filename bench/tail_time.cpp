// Times the serial tail of a run, the work after the headers are read: the
// sort of each kind's matches, the building and linking of the nodes, and
// the listing's formatting and writes. The directory is read and the
// headers are read once, untimed; each round then runs the tail as the
// program runs it, on the program's own modules, and the medians are
// printed in milliseconds. Each round runs in a process of its own.
//
//     tail_time DIR [1|2|screen] [ROUNDS]
//
// 1 and 2 are the report's types (the report goes to a file in DIR that is
// no picture's name); screen lists to standard output, which should then
// be /dev/null, with standard input /dev/null for the pauses.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "host_platform.h"
#include "talvek/file_list.h"
#include "talvek/host_read.h"
#include "talvek/host_streams.h"
#include "talvek/picture_kinds.h"
#include "talvek/run_state.h"

namespace {

using namespace talvek;
using clock_type = std::chrono::steady_clock;

constexpr const char* report_name = "tail-time-report.txt";

// One kind's matches as the directory read gives them, before the sort.
struct kind_share {
  std::vector<std::string> names;
};

// A header as read, with its file's size, in the sorted order of its kind.
struct read_header {
  std::array<std::uint8_t, 128> bytes{};
  std::int64_t filesize = 0;
};

struct phase_times {
  double sort = 0;
  double build = 0;
  double report = 0;
  double build_faults = 0;  // page faults while the nodes are built
  [[nodiscard]] double total() const { return sort + build + report; }
};

// The page faults of this process so far.
double page_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
}

double ms_since(clock_type::time_point start) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// The shares of a directory read, into rs's search record, as share_out
// left them: the search then only sorts.
void give_shares(run_state& rs, const std::vector<kind_share>& shares) {
  rs.ffblk.directory_read = true;
  rs.ffblk.shares.assign(shares.size(), {});
  rs.ffblk.share_names.resize(shares.size());
  for (std::size_t k = 0; k < shares.size(); ++k) {
    for (const std::string& name : shares[k].names) {
      rs.ffblk.shares[k].push_back({{rs.ffblk.share_names[k].keep(name)}, 0});
    }
  }
}

// The nodes of the current search, each from its read header, linked as
// the scan links them.
void build_nodes(run_state& rs, const std::vector<read_header>& headers) {
  const picture_kind_t& kind = kind_of(rs.filetype);
  for (const read_header& h : headers) {
    file_node_t* node = make_node(rs, rs.ffblk.matches[rs.ffblk.position - 1].name);
    node->filesize = h.filesize;
    kind.reader(rs, std::span<const std::uint8_t>(h.bytes.data(), kind.header_size), *node);
    if (&h == &headers.front()) {
      insert_node(rs, node);
    } else {
      insert_node_in_order(rs, node);
    }
    ++(rs.*kind.files);
    find_next(rs.ffblk);
  }
}

std::vector<read_header> read_headers(const ffblk_t& ffblk, std::size_t len) {
  std::vector<read_header> headers(ffblk.matches.size());
  for (std::size_t i = 0; i < headers.size(); ++i) {
    headers[i].filesize =
        read_file_start(ffblk.matches[i], std::span(headers[i].bytes.data(), len)).filesize;
  }
  return headers;
}

std::FILE* open_report() {
  std::FILE* out = std::fopen(report_name, "wb");
  if (out == nullptr) {
    std::perror(report_name);
    std::exit(1);
  }
  static std::array<char, std::size_t{1} << 16U> buffer{};
  std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
  return out;
}

// Each kind's headers in the order of its sorted matches.
std::vector<std::vector<read_header>> all_headers(const std::vector<kind_share>& shares) {
  std::vector<std::vector<read_header>> headers;
  run_state rs;
  give_shares(rs, shares);
  for (int kind = 0; kind < kind_count; ++kind) {
    find_first(kind_of(kind).pattern, rs.ffblk);
    headers.push_back(read_headers(rs.ffblk, kind_of(kind).header_size));
  }
  return headers;
}

// One round of the tail.
phase_times one_round(const std::vector<kind_share>& shares, const std::string& mode,
                      const std::vector<std::vector<read_header>>& headers) {
  phase_times t;
  run_state rs;
  give_shares(rs, shares);
  rs.report = mode == "screen" ? 0 : 1;
  std::FILE* out = rs.report == 1 ? open_report() : nullptr;
  const auto report = [&] {
    const auto start = clock_type::now();
    if (rs.start_node != nullptr) {
      do_report(rs, out);
    }
    std::fflush(out != nullptr ? out : output_stream());
    t.report += ms_since(start);
  };
  for (int kind = 0; kind < kind_count; ++kind) {
    rs.filetype = kind;
    auto start = clock_type::now();
    const bool found = find_first(kind_of(kind).pattern, rs.ffblk) == search_result::found;
    t.sort += ms_since(start);
    if (found) {
      const double faults = page_faults();
      start = clock_type::now();
      build_nodes(rs, headers[static_cast<std::size_t>(kind)]);
      t.build += ms_since(start);
      t.build_faults += page_faults() - faults;
    }
    if (mode == "1") {
      report();
    }
  }
  if (mode != "1") {
    report();
  }
  if (out != nullptr) {
    std::fclose(out);
  }
  return t;
}

// A round in a process of its own, as a run is: every page of its memory
// is new to it.
phase_times round_in_child(const std::vector<kind_share>& shares, const std::string& mode,
                           const std::vector<std::vector<read_header>>& headers) {
  std::array<int, 2> pipe_ends{};
  if (pipe(pipe_ends.data()) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  const pid_t child = fork();
  if (child == 0) {
    const phase_times t = one_round(shares, mode, headers);
    const bool sent = write(pipe_ends[1], &t, sizeof t) == static_cast<ssize_t>(sizeof t);
    _exit(sent ? 0 : 1);
  }
  close(pipe_ends[1]);
  phase_times t;
  const bool got = child > 0 && read(pipe_ends[0], &t, sizeof t) == static_cast<ssize_t>(sizeof t);
  close(pipe_ends[0]);
  int status = 0;
  if (child > 0) {
    waitpid(child, &status, 0);
  }
  if (!got || status != 0) {
    std::fprintf(stderr, "tail_time: a round failed\n");
    std::exit(1);
  }
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tail_time DIR [1|2|screen] [ROUNDS]\n");
    return 2;
  }
  std::filesystem::current_path(argv[1]);
  const std::string mode = argc > 2 ? argv[2] : "1";
  const int rounds = argc > 3 ? static_cast<int>(std::strtol(argv[3], nullptr, 10)) : 11;
  if (rounds < 1) {
    std::fprintf(stderr, "tail_time: ROUNDS must be 1 or more\n");
    return 2;
  }
  prepare_standard_streams();
  ffblk_t read;
  read.shares.assign(picture_kinds.size(), {});
  read.share_names.resize(picture_kinds.size());
  share_out(read);
  std::vector<kind_share> shares(read.shares.size());
  std::size_t files = 0;
  for (std::size_t k = 0; k < shares.size(); ++k) {
    for (const found_entry& match : read.shares[k]) {
      shares[k].names.emplace_back(match.file.name);
    }
    files += shares[k].names.size();
  }
  const std::vector<std::vector<read_header>> headers = all_headers(shares);
  std::vector<double> sort;
  std::vector<double> build;
  std::vector<double> report;
  std::vector<double> total;
  std::vector<double> build_faults;
  for (int i = 0; i < rounds; ++i) {
    const phase_times t = round_in_child(shares, mode, headers);
    sort.push_back(t.sort);
    build.push_back(t.build);
    report.push_back(t.report);
    total.push_back(t.total());
    build_faults.push_back(t.build_faults);
  }
  std::remove(report_name);
  std::fprintf(stderr,
               "%zu files, %s, median of %d rounds (ms): sort %.2f  build %.2f  "
               "report %.2f  tail %.2f; page faults in the build %.0f\n",
               files, mode.c_str(), rounds, median(sort), median(build), median(report),
               median(total), median(build_faults));
  return 0;
}
