// The layouts of labelled.hpp: one writer per layout, each choosing a level, writing the
// record in the layout's own spelling of it, and the lines some records carry after them.
#include "labelled.hpp"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "generator.hpp"

namespace quorvel::loggen {
namespace {

using std::string_view;

// Messages of lines that have a level field: level words inside them must not count.
constexpr string_view kMessages[] = {
    "request completed in 12 ms",
    "Failed to get next element [HRESULT = 0x80070001 - ERROR_INVALID_FUNCTION]",
    "SYSTEM_INFO refreshed for display 0",
    "consistency check finished: no errors found",
    "warning: deprecated option 'max_conn' ignored",
    "retrying after ERROR from upstream",
    "queue below WARN threshold",
    "login ok, INFO page shown",
    "DEBUG_MODE off",
    "error_count=0 warn_count=0",
    "Error handler registered for /api",
    "connection pool size 16",
    "FATAL_SIGNAL handler installed",
    "Warning: disk usage 71%",
    "skipped 30 frames! CRITICAL_SECTION held",
    "[error] page template rendered",
    "level=debug requested by operator",
    "user alice signed in from 10.0.0.5",
};

// Messages of syslog lines, which have no level field: only what a reader would call a
// level counts (upper-case words), and lower-case words are plain text.
struct SyslogMessage {
  // The text as written after the header; it goes to %s through data(), which ends in a NUL
  // because every entry is a string literal.
  string_view text;
  // The level a reader gives the whole line, which need not match a level-like word in the text:
  // lower-case "error:" stays None.
  Label label;
};
// Order matters: syslog_plain draws its common case from the first six entries only, all labelled
// None, so moving an upper-case entry among them changes the mix of labels.
constexpr SyslogMessage kSyslogMessages[] = {
    {"Accepted publickey for root from 10.0.0.5 port 52211 ssh2", Label::None},
    {"pam_unix(sshd:session): session opened for user root", Label::None},
    {"Connection closed by 10.0.0.9 port 40022 [preauth]", Label::None},
    {"backup finished, no errors", Label::None},
    {"Started Daily apt upgrade and clean activities.", Label::None},
    {"(root) CMD (run-parts /etc/cron.hourly)", Label::None},
    {"error: Could not load host key: /etc/ssh/ssh_host_dsa_key", Label::None},
    {"WARNING: CPU: 1 PID: 0 at net/sched/sch_generic.c:320", Label::Warning},
    {"ERROR: disk /dev/sdb not responding", Label::Error},
    {"warning: unable to resolve host web-01", Label::None},
};

// These tables are drawn through Writer::pick, which takes the count from the array type, so
// entries can be added or removed without touching any index.
constexpr string_view kTags[] = {"ActivityManager", "PowerManager", "WindowManager",
                                 "Choreographer",   "dalvikvm",     "AndroidRuntime",
                                 "System.err",      "libc",         "NetworkController"};
constexpr string_view kLoggers[] = {"com.example.shop.OrderService", "com.example.shop.Db",
                                    "org.eclipse.jetty.server.Server", "c.e.web.Controller"};
constexpr string_view kThreads[] = {"main", "pool-1-thread-3", "http-nio-8080-exec-7",
                                    "Timer thread 2", "kafka-consumer-1"};
constexpr string_view kPrograms[] = {"sshd", "CRON", "kernel", "systemd", "postfix/smtpd"};
constexpr string_view kPyLoggers[] = {"root", "werkzeug", "app.db", "urllib3.connectionpool"};
constexpr string_view kGoFiles[] = {"controller.go:123", "reflector.go:45", "server.go:9",
                                    "leaderelection.go:330"};
constexpr string_view kApacheModules[] = {"core", "ssl", "mpm_event", "proxy", "authz_core"};
// Indexed by std::tm::tm_mon, 0 for January through 11 for December.
constexpr string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Indexed by std::tm::tm_wday, which counts from 0 for Sunday, so the list must start with Sun.
constexpr string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// State shared by every layout writer for one run: the random stream, the buffers write_labelled
// owns and the current time. Each call of line appends exactly one line feed to text and one entry
// to labels, so the two stay the same length; write_labelled relies on that to cut both at the
// same place.
struct Writer {
  Rng rng;
  std::string& text;
  std::vector<Label>& labels;
  // Every layout starts from this fixed instant; the seed only changes the steps taken from it.
  std::int64_t ms = 1704448800000;  // 2024-01-05 10:00:00 UTC
  // Broken-down UTC time of ms, refreshed by tick; layouts that never call tick (logcat_brief,
  // python) never read it.
  std::tm tm{};
  int milli = 0;

  template <class T, std::size_t N>
  const T& pick(const T (&from)[N]) {
    return from[rng.below(N)];
  }

  // Moves the clock forward by 0 to 899 ms, so times never go back but two records may share a
  // millisecond when the step is 0. For example ms 1704448800000 plus a step of 437 gives seconds
  // 1704448800, tm 2024-01-05 10:00:00 and milli 437.
  void tick() {
    ms += rng.below(900);
    const std::time_t seconds = ms / 1000;
    gmtime_r(&seconds, &tm);
    milli = static_cast<int>(ms % 1000);
  }

  // The format attribute asks GCC and Clang to check the arguments against the format; its indices
  // 3 and 4 count the implicit this as argument 1.
  void line(Label label, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had; the min keeps only what fit, so a
    // 1500-character line is cut to 1023 bytes instead of reading past the buffer.
    text.append(buffer, static_cast<std::size_t>(std::min<int>(n, sizeof buffer - 1)));
    text += '\n';
    // One label per line, pushed alongside the line feed just appended.
    labels.push_back(label);
  }

  // A level: mostly info, then debug, warnings and errors.
  Label level() {
    // r in [0, 100) splits as 0 to 54 info (55%), 55 to 74 debug (20%), 75 to 87 warning (13%) and
    // 88 to 99 error (12%).
    const std::uint32_t r = rng.below(100);
    if (r < 55) return Label::Info;
    if (r < 75) return Label::Debug;
    if (r < 88) return Label::Warning;
    return Label::Error;
  }

  // data() is handed to %s; the entries are string literals, so each ends in a NUL.
  const char* message() { return pick(kMessages).data(); }
};

// How each layout spells the levels, by Label (None unused).
using Spelling = std::array<string_view, 5>;

// Looks up a layout's word by the label's numeric value, so a Spelling lists its words in Label
// order with an unused slot for None first. When also is given it replaces the usual word one time
// in five (200 per mille); that extra draw happens only then, so whether a layout passes also
// changes the rest of the seeded stream.
string_view spelt(const Spelling& words, Label label, Rng& rng, string_view also = {}) {
  // A second spelling of the same level, where a layout has one (FATAL beside ERROR).
  if (!also.empty() && rng.chance(200)) return also;
  return words[static_cast<std::size_t>(label)];
}

// The words of the usual Java-style layouts, FATAL and TRACE now and then beside ERROR
// and DEBUG.
string_view java_word(Label label, Rng& rng) {
  // Slot 0 stands for None, which no record written with a level uses.
  static constexpr Spelling kWords{"", "DEBUG", "INFO", "WARN", "ERROR"};
  return spelt(kWords, label, rng,
               label == Label::Error   ? "FATAL"
               : label == Label::Debug ? "TRACE"
                                       : string_view{});
}

// ISO timestamp, the level padded to five columns, a program and a message; errors sometimes carry
// a Java stack trace on lines of their own.
void iso(Writer& w) {
  w.tick();
  const Label label = w.level();
  const string_view word = java_word(label, w.rng);
  w.line(label, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ %-5s %s: %s", w.tm.tm_year + 1900,
         w.tm.tm_mon + 1, w.tm.tm_mday, w.tm.tm_hour, w.tm.tm_min, w.tm.tm_sec, w.milli,
         word.data(), w.pick(kPrograms).data(), w.message());
  // Three in ten error records get three trace lines; they state no level themselves, so each is
  // labelled None, one of the traps a level reader must handle.
  if (label == Label::Error && w.rng.chance(300)) {
    w.line(Label::None, "java.lang.IllegalStateException: connection reset by peer");
    w.line(Label::None, "\tat com.example.shop.Db.query(Db.java:%u)", 10 + w.rng.below(300));
    w.line(Label::None, "\tat com.example.shop.OrderService.place(OrderService.java:88)");
  }
}

// Android logcat's threadtime form: month-day, time, pid, tid, one-letter level, tag and message.
void logcat_threadtime(Writer& w) {
  static constexpr Spelling kLetters{"", "D", "I", "W", "E"};
  w.tick();
  // Half a percent of lines are the buffer banner, labelled None; returning before level keeps
  // them from taking a level draw.
  if (w.rng.chance(5)) {
    w.line(Label::None, "--------- beginning of %s", w.rng.chance(500) ? "main" : "system");
    return;
  }
  const Label label = w.level();
  const string_view letter = spelt(kLetters, label, w.rng,
                                   label == Label::Error   ? "F"
                                   : label == Label::Debug ? "V"
                                                           : string_view{});
  // pid is 100 to 5099; the tid below equals it half the time, otherwise it is pid plus 0 to 49.
  const unsigned pid = 100 + w.rng.below(5000);
  w.line(label, "%02d-%02d %02d:%02d:%02d.%03d %5u %5u %s %s: %s", w.tm.tm_mon + 1, w.tm.tm_mday,
         w.tm.tm_hour, w.tm.tm_min, w.tm.tm_sec, w.milli, pid,
         w.rng.chance(500) ? pid : pid + w.rng.below(50), letter.data(), w.pick(kTags).data(),
         w.message());
}

// The brief form carries no time, so it never calls tick.
void logcat_brief(Writer& w) {
  static constexpr Spelling kLetters{"", "D", "I", "W", "E"};
  const Label label = w.level();
  const string_view letter = spelt(kLetters, label, w.rng,
                                   label == Label::Error   ? "F"
                                   : label == Label::Debug ? "V"
                                                           : string_view{});
  w.line(label, "%s/%s(%5u): %s", letter.data(), w.pick(kTags).data(), 100 + w.rng.below(5000),
         w.message());
}

// Syslog severities 0 to 7 as the viewer ranks them.
Label severity_label(unsigned severity) {
  // Severities 0 to 3 (emergency, alert, critical, error) become Error, 4 Warning, 5 and 6
  // (notice, informational) Info, and 7 Debug.
  if (severity <= 3) return Label::Error;
  if (severity == 4) return Label::Warning;
  return severity <= 6 ? Label::Info : Label::Debug;
}

// Writes "Mon dd hh:mm:ss host prog[pid]:" into out; %2d pads a one-digit day with a space, as in
// "Jan  5".
void syslog_header(Writer& w, char* out, std::size_t size) {
  std::snprintf(out, size, "%s %2d %02d:%02d:%02d %s %s[%u]:", kMonths[w.tm.tm_mon].data(),
                w.tm.tm_mday, w.tm.tm_hour, w.tm.tm_min, w.tm.tm_sec,
                w.rng.chance(500) ? "web-01" : "db-02", w.pick(kPrograms).data(),
                100 + w.rng.below(30000));
}

void syslog_priority(Writer& w) {
  w.tick();
  const unsigned severity = w.rng.below(8);
  const unsigned facility = w.rng.below(24);
  char header[128];
  syslog_header(w, header, sizeof header);
  // The priority is facility times 8 plus severity, as syslog encodes it: facility 3 with severity
  // 4 gives <28>.
  w.line(severity_label(severity), "<%u>%s %s", facility * 8 + severity, header, w.message());
}

void syslog_plain(Writer& w) {
  w.tick();
  // As in real system logs, few messages open with a word like a level.
  const SyslogMessage& message =
      w.rng.chance(900) ? kSyslogMessages[w.rng.below(6)] : w.pick(kSyslogMessages);
  char header[128];
  syslog_header(w, header, sizeof header);
  w.line(message.label, "%s %s", header, message.text.data());
}

// RFC 5424 form: <PRI>1, full timestamp, host, app, procid, msgid and "-" for no structured data,
// then the message.
void rfc5424(Writer& w) {
  w.tick();
  const unsigned severity = w.rng.below(8);
  w.line(severity_label(severity), "<%u>1 %04d-%02d-%02dT%02d:%02d:%02d.%03dZ %s %s %u ID%u - %s",
         w.rng.below(24) * 8 + severity, w.tm.tm_year + 1900, w.tm.tm_mon + 1, w.tm.tm_mday,
         w.tm.tm_hour, w.tm.tm_min, w.tm.tm_sec, w.milli,
         w.rng.chance(500) ? "host.example.com" : "db-02", w.pick(kPrograms).data(),
         100 + w.rng.below(30000), w.rng.below(100), w.message());
}

// Apache's and nginx's words: emerg alert crit error warn notice info debug.
struct ApacheLevel {
  string_view word;
  Label label;
};
// Drawn uniformly, so the repeated entries weight the common words: 5 of the 12 are errors, 2
// warnings, 4 info and 1 debug.
constexpr ApacheLevel kApacheLevels[] = {
    {"emerg", Label::Error},  {"alert", Label::Error}, {"crit", Label::Error},
    {"error", Label::Error},  {"error", Label::Error}, {"warn", Label::Warning},
    {"warn", Label::Warning}, {"notice", Label::Info}, {"notice", Label::Info},
    {"info", Label::Info},    {"info", Label::Info},   {"debug", Label::Debug},
};

void apache(Writer& w) {
  w.tick();
  const ApacheLevel& level = w.pick(kApacheLevels);
  // Half the lines take the 2.2 form, with no fractional seconds or module; the rest take the 2.4
  // form with microseconds, module:level, pid and tid and an AH message code.
  if (w.rng.chance(500)) {  // 2.2
    w.line(level.label, "[%s %s %02d %02d:%02d:%02d %04d] [%s] [client 10.0.%u.%u] %s",
           kDays[w.tm.tm_wday].data(), kMonths[w.tm.tm_mon].data(), w.tm.tm_mday, w.tm.tm_hour,
           w.tm.tm_min, w.tm.tm_sec, w.tm.tm_year + 1900, level.word.data(), w.rng.below(256),
           w.rng.below(256), w.message());
  } else {  // 2.4
    w.line(level.label, "[%s %s %02d %02d:%02d:%02d.%06u %04d] [%s:%s] [pid %u:tid %u] AH%05u: %s",
           kDays[w.tm.tm_wday].data(), kMonths[w.tm.tm_mon].data(), w.tm.tm_mday, w.tm.tm_hour,
           w.tm.tm_min, w.tm.tm_sec, w.rng.below(1000000), w.tm.tm_year + 1900,
           w.pick(kApacheModules).data(), level.word.data(), 100 + w.rng.below(30000),
           w.rng.below(1u << 30), w.rng.below(3000), w.message());
  }
}

void nginx(Writer& w) {
  w.tick();
  const ApacheLevel& level = w.pick(kApacheLevels);
  // nginx's form: date with slashes, [level], pid#tid and a *connection number.
  w.line(level.label, "%04d/%02d/%02d %02d:%02d:%02d [%s] %u#%u: *%u %s", w.tm.tm_year + 1900,
         w.tm.tm_mon + 1, w.tm.tm_mday, w.tm.tm_hour, w.tm.tm_min, w.tm.tm_sec, level.word.data(),
         100 + w.rng.below(3000), w.rng.below(4), w.rng.below(100000), w.message());
}

void log4j(Writer& w) {
  w.tick();
  const Label label = w.level();
  const string_view word = java_word(label, w.rng);
  w.line(label, "%04d-%02d-%02d %02d:%02d:%02d,%03d [%s] %-5s %s - %s", w.tm.tm_year + 1900,
         w.tm.tm_mon + 1, w.tm.tm_mday, w.tm.tm_hour, w.tm.tm_min, w.tm.tm_sec, w.milli,
         w.pick(kThreads).data(), word.data(), w.pick(kLoggers).data(), w.message());
  // Four in ten errors carry a trace of an exception line, 2 to 5 frames, a Caused by line and a
  // "... N more" line, so 5 to 8 lines labelled None.
  if (label == Label::Error && w.rng.chance(400)) {
    w.line(Label::None, "java.sql.SQLTransientConnectionException: pool timed out after 30000ms");
    for (unsigned i = 0, n = 2 + w.rng.below(4); i < n; ++i) {
      w.line(Label::None,
             "\tat com.zaxxer.hikari.pool.HikariPool.getConnection(HikariPool.java:%u)",
             100 + w.rng.below(100));
    }
    w.line(Label::None, "Caused by: java.net.SocketTimeoutException: connect timed out");
    w.line(Label::None, "\t... %u more", 5 + w.rng.below(40));
  }
}

// Python logging's basic format, LEVEL:logger:message, carries no time, so there is no tick.
void python(Writer& w) {
  static constexpr Spelling kWords{"", "DEBUG", "INFO", "WARNING", "ERROR"};
  const Label label = w.level();
  // CRITICAL sometimes replaces ERROR; the empty literal gives the other levels no second
  // spelling.
  const string_view word = spelt(kWords, label, w.rng, label == Label::Error ? "CRITICAL" : "");
  w.line(label, "%s:%s:%s", word.data(), w.pick(kPyLoggers).data(), w.message());
  if (label == Label::Error && w.rng.chance(300)) {
    w.line(Label::None, "Traceback (most recent call last):");
    w.line(Label::None, "  File \"/srv/app/db.py\", line %u, in query", 10 + w.rng.below(400));
    w.line(Label::None, "    return self.cursor.execute(sql)");
    w.line(Label::None, "sqlite3.OperationalError: database is locked");
  }
}

void windows_cbs(Writer& w) {
  static constexpr Spelling kWords{"", "Info", "Info", "Warning", "Error"};
  w.tick();
  Label label = w.level();
  if (label == Label::Debug) label = Label::Info;  // these logs write no debug level
  // Debug was mapped to Info above, so the Debug slot of kWords is never read.
  const string_view word = spelt(kWords, label, w.rng);
  // The level word is padded to 21 columns and the component name to 6.
  w.line(label, "%04d-%02d-%02d %02d:%02d:%02d, %-21s %-6s %s", w.tm.tm_year + 1900,
         w.tm.tm_mon + 1, w.tm.tm_mday, w.tm.tm_hour, w.tm.tm_min, w.tm.tm_sec, word.data(),
         w.rng.chance(700) ? "CBS" : "CSI", w.message());
}

// One JSON object per line with time, level, logger and msg; the msg value is one of two fixed
// texts, one holding a level-like word inside it.
void json_lines(Writer& w) {
  static constexpr Spelling kWords{"", "debug", "info", "warn", "error"};
  w.tick();
  const Label label = w.level();
  w.line(label,
         R"({"time":"%04d-%02d-%02dT%02d:%02d:%02d.%03dZ","level":"%s","logger":"%s","msg":"%s"})",
         w.tm.tm_year + 1900, w.tm.tm_mon + 1, w.tm.tm_mday, w.tm.tm_hour, w.tm.tm_min, w.tm.tm_sec,
         w.milli, kWords[static_cast<std::size_t>(label)].data(), w.pick(kLoggers).data(),
         w.rng.chance(500) ? "ERROR_INVALID_FUNCTION seen" : "ok");
}

void klog(Writer& w) {
  static constexpr Spelling kLetters{"", "I", "I", "W", "E"};
  w.tick();
  Label label = w.level();
  if (label == Label::Debug) label = Label::Info;  // verbose lines are written as I
  // F sometimes replaces E for errors; Debug was remapped to Info above, so the Debug slot of
  // kLetters is only a placeholder.
  const string_view letter = spelt(kLetters, label, w.rng, label == Label::Error ? "F" : "");
  // The six-digit fraction is milli times 1000 plus 0 to 999 microseconds, so it agrees with the
  // ticked clock: milli 437 gives 437000 to 437999.
  w.line(label, "%s%02d%02d %02d:%02d:%02d.%06u %7u %s] %s", letter.data(), w.tm.tm_mon + 1,
         w.tm.tm_mday, w.tm.tm_hour, w.tm.tm_min, w.tm.tm_sec, w.milli * 1000 + w.rng.below(1000),
         1 + w.rng.below(99999), w.pick(kGoFiles).data(), w.message());
}

void logfmt(Writer& w) {
  static constexpr Spelling kWords{"", "debug", "info", "warning", "error"};
  w.tick();
  const Label label = w.level();
  // The msg value is quoted because messages contain spaces.
  w.line(label, "time=%04d-%02d-%02dT%02d:%02d:%02d.%03dZ level=%s caller=%s msg=\"%s\"",
         w.tm.tm_year + 1900, w.tm.tm_mon + 1, w.tm.tm_mday, w.tm.tm_hour, w.tm.tm_min, w.tm.tm_sec,
         w.milli, kWords[static_cast<std::size_t>(label)].data(), w.pick(kGoFiles).data(),
         w.message());
}

// Pairs a layout's name, as given to --labelled, with the function that writes one record and any
// lines that follow it.
struct Layout {
  string_view name;
  void (*record)(Writer&);
};
// The order here is the order labelled_layouts reports.
constexpr Layout kLayouts[] = {
    {"iso", iso},
    {"logcat-threadtime", logcat_threadtime},
    {"logcat-brief", logcat_brief},
    {"syslog-pri", syslog_priority},
    {"syslog", syslog_plain},
    {"rfc5424", rfc5424},
    {"apache-error", apache},
    {"nginx-error", nginx},
    {"log4j", log4j},
    {"python", python},
    {"windows-cbs", windows_cbs},
    {"json", json_lines},
    {"klog", klog},
    {"logfmt", logfmt},
};

// Built at compile time from kLayouts by an immediately called lambda, so the names cannot drift
// from the table.
constexpr std::array<string_view, std::size(kLayouts)> kNames = [] {
  std::array<string_view, std::size(kLayouts)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kLayouts[i].name;
  return names;
}();

}  // namespace

string_view label_name(Label label) {
  static constexpr std::array<string_view, 5> kLabelNames{"none", "debug", "info", "warning",
                                                          "error"};
  // Indexed by the enum's value, so the names must follow Label's order.
  return kLabelNames[static_cast<std::size_t>(label)];
}

std::span<const string_view> labelled_layouts() {
  // A span over a static array, valid for the whole program.
  return kNames;
}

bool write_labelled(string_view layout, std::uint64_t seed, std::size_t lines, std::string& text,
                    std::vector<Label>& labels) {
  // Linear search by name; an unknown layout returns false before anything is appended.
  for (const Layout& known : kLayouts) {
    if (known.name != layout) continue;
    std::string written;
    std::vector<Label> written_labels;
    // Records go to local buffers first, so the cut below measures only the new output and not
    // what text already held.
    Writer w{Rng(seed), written, written_labels};
    while (written_labels.size() < lines) known.record(w);
    // A record's trailing lines may pass the count: cut at exactly `lines`.
    std::size_t end = 0;
    for (std::size_t i = 0; i < lines; ++i) end = written.find('\n', end) + 1;
    text.append(written, 0, end);
    // Labels are cut at the same count, keeping one label per appended line.
    labels.insert(labels.end(), written_labels.begin(), written_labels.begin() + lines);
    return true;
  }
  return false;
}

}  // namespace quorvel::loggen
