// Line layouts, message vocabulary and the clock of the synthetic log generator.
// Messages are small templates compiled once at start; each line is written straight
// into the caller's buffer, so producing a line allocates nothing.
#include "generator.hpp"

#include <cstring>
#include <string_view>
#include <vector>

namespace quorvel::loggen {
namespace {

using std::string_view;

// ---- vocabulary -------------------------------------------------------------------------

constexpr string_view kUsers[] = {
    "alice", "bob",    "carol", "dmitri", "eve",   "farah",  "gustavo", "hana",  "ivan",
    "jun",   "kofi",   "lena",  "mateo",  "nadia", "oscar",  "priya",   "quinn", "rafael",
    "sven",  "tomoko", "ulla",  "victor", "wei",   "xavier", "yusuf",   "zoe"};
// Service names appear through {svc} fields, and trace_.service indexes this list for the
// /srv/<service>/app/ paths of Python traces.
constexpr string_view kServices[] = {"orders",   "billing",  "inventory", "auth",     "search",
                                     "payments", "shipping", "catalog",   "notifier", "gateway"};
constexpr string_view kTables[] = {"orders",   "order_items", "customers",    "invoices",
                                   "sessions", "products",    "stock_levels", "audit_log"};
constexpr string_view kHosts[] = {"db-primary.internal",  "cache-02.internal",
                                  "api.partner.example",  "search-01.internal",
                                  "queue-01.internal",    "objects.storage.internal",
                                  "payments.psp.example", "smtp-relay.internal"};
constexpr string_view kRegions[] = {"eu-west-1", "eu-central-1", "us-east-2", "ap-south-1"};
constexpr string_view kTopics[] = {"order-events", "payment-events", "stock-updates",
                                   "email-outbox", "audit-trail"};
constexpr string_view kJobs[] = {"nightly-report", "reindex-catalog", "purge-sessions",
                                 "sync-stock",     "rotate-keys",     "settle-payments"};
constexpr string_view kDeclines[] = {"card_declined", "insufficient_funds", "expired_card",
                                     "do_not_honor", "processing_error"};
// Only index 0, "main", is written bare; iso_record appends a number from 1 to 12 to every other
// prefix, giving names such as "worker-7".
constexpr string_view kThreads[] = {"main",       "http-nio-8080-exec-", "pool-2-thread-",
                                    "scheduler-", "kafka-consumer-",     "worker-"};
constexpr string_view kLoggers[] = {
    "c.a.shop.orders.OrderService",      "c.a.shop.orders.OrderController",
    "c.a.shop.billing.InvoiceGenerator", "c.a.shop.payments.PaymentClient",
    "c.a.shop.inventory.StockLedger",    "c.a.shop.search.QueryExecutor",
    "c.a.shop.auth.LoginHandler",        "c.a.shop.common.HealthReporter",
    "c.a.shop.shipping.CarrierGateway",  "c.a.shop.notify.MailSender"};
constexpr string_view kSyslogHosts[] = {"web-01", "web-02", "app-03", "worker-07"};
// An index into this list is also the slot of pids_ that holds that program's pid, so slots 0 to 3
// belong to these four names.
constexpr string_view kAppPrograms[] = {"orders", "billing", "inventory", "gateway"};
constexpr string_view kAgents[] = {
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.2 Safari/605.1.15",
    "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
    "Gecko) Version/17.2 Mobile/15E148 Safari/604.1",
    "curl/8.5.0",
    "python-requests/2.31.0",
    "Go-http-client/2.0",
    "okhttp/4.12.0",
    "Prometheus/2.48.1"};
constexpr string_view kReferers[] = {"https://shop.example.com/", "https://shop.example.com/cart",
                                     "https://www.example.org/search?q=running+shoes",
                                     "https://shop.example.com/account/orders"};
// trace_.exc indexes this list or kPythonExceptions, depending on trace_.python; a Java trace
// opens with this entry, while a "Caused by" line draws a fresh one.
constexpr string_view kJavaExceptions[] = {
    "java.sql.SQLTransientConnectionException: orders-pool - Connection is not available, "
    "request timed out after 30000ms",
    "java.net.SocketTimeoutException: Read timed out",
    "java.lang.NullPointerException: Cannot invoke \"Order.getCustomer()\" because \"order\" "
    "is null",
    "java.sql.SQLTransactionRollbackException: Lock wait timeout exceeded; try restarting "
    "transaction",
    "com.acme.shop.payments.PaymentDeclinedException: Provider answered 402 with reason "
    "card_declined",
    "java.util.concurrent.TimeoutException: Waited 10 seconds for a free worker",
    "java.lang.IllegalStateException: Order is already settled"};
constexpr string_view kPythonExceptions[] = {"KeyError: 'customer_id'",
                                             "TimeoutError: timed out waiting for queue",
                                             "ValueError: invalid literal for int() with base 10: "
                                             "'n/a'",
                                             "ConnectionResetError: [Errno 104] Connection reset "
                                             "by peer"};
constexpr string_view kPythonFunctions[] = {"handle",   "dispatch", "process_batch", "load_rows",
                                            "_request", "send",     "wrapper"};
// Each entry is the code line printed under a "File" line of a Python trace; it is drawn
// independently, so it need not match the function named above it.
constexpr string_view kPythonCode[] = {
    "return self._handler(request, **kwargs)", "rows = cursor.fetchall()",
    "result = await client.post(url, json=payload)", "customer = record[\"customer_id\"]",
    "self._sock.sendall(data)"};

// ---- templates --------------------------------------------------------------------------

// What a template's "{name}" becomes; each is drawn afresh wherever it appears.
enum class Field : std::uint8_t {
  None,       // nothing: the segment is only literal text
  User,       // a first name
  Ip,         // an IPv4 address, mostly private
  Uuid,       // a version-4 UUID
  Trace,      // 16 hex digits
  Hex8,       // 8 hex digits
  Ms,         // a duration in milliseconds, long-tailed
  Num,        // a 4- to 7-digit id
  Count,      // an item count, mostly small
  Small,      // 1 to 16
  Line,       // a source line number
  Path,       // a request path of the shop
  ShortPath,  // a short request path
  Host,       // an internal or partner host name
  Svc,        // a service name
  Table,      // a database table
  Bytes,      // a body size in bytes
  Port,       // an ephemeral port
  Pct,        // 80 to 99
  Order,      // ORD- and 8 digits
  Sku,        // SKU- and 6 hex digits
  Amount,     // a price with cents
  Region,     // a cloud region name
  Topic,      // a message topic
  Offset,     // a large queue offset
  Job,        // a scheduled job's name
  Decline,    // a card decline code
  Version,    // v2.N.N
  Extras,     // zero to three " key=value" context pairs
  Frame,      // a Java stack frame of the shop's code
  Module,     // a Python module name
  Function,   // a Python function name
};

// Maps the text between braces to a Field; compile scans kFieldNames linearly and the last match
// wins.
struct FieldName {
  string_view name;
  Field field;
};
// A name missing here never becomes a field: compile keeps "{name}" with an unlisted name as
// literal text.
constexpr FieldName kFieldNames[] = {
    {"user", Field::User},     {"ip", Field::Ip},           {"uuid", Field::Uuid},
    {"trace", Field::Trace},   {"hex8", Field::Hex8},       {"ms", Field::Ms},
    {"num", Field::Num},       {"count", Field::Count},     {"small", Field::Small},
    {"line", Field::Line},     {"path", Field::Path},       {"spath", Field::ShortPath},
    {"host", Field::Host},     {"svc", Field::Svc},         {"table", Field::Table},
    {"bytes", Field::Bytes},   {"port", Field::Port},       {"pct", Field::Pct},
    {"order", Field::Order},   {"sku", Field::Sku},         {"amount", Field::Amount},
    {"region", Field::Region}, {"topic", Field::Topic},     {"offset", Field::Offset},
    {"job", Field::Job},       {"decline", Field::Decline}, {"version", Field::Version},
    {"kv", Field::Extras},     {"frame", Field::Frame},     {"module", Field::Module},
    {"func", Field::Function},
};

// A template alternates literal text and fields: each segment writes its text and then its field,
// and the last segment usually carries Field::None for the trailing literal.
struct Segment {
  string_view text;  // literal bytes written before the field
  Field field = Field::None;
};
using Template = std::vector<Segment>;
using TemplateSet = std::vector<Template>;

// "{name}" marks a field; everything else is literal. Only ever given the constants below,
// so an unknown name is a typo in this file.
Template compile(string_view source) {
  Template out;
  std::size_t from = 0;
  // The loop runs while from <= size, so a source ending in a field still gets a trailing,
  // possibly empty, None segment; "lock {table}/{num} {ms}ms" becomes {"lock ", Table}, {"/",
  // Num}, {" ", Ms}, {"ms", None}.
  while (from <= source.size()) {
    std::size_t open = source.find('{', from);
    if (open == string_view::npos) {
      out.push_back({source.substr(from), Field::None});
      break;
    }
    std::size_t close = source.find('}', open);
    // name is the text strictly between the braces; for "GET {path}" open is 4, close is 9 and
    // name is substr(5, 4), "path".
    string_view name = source.substr(open + 1, close - open - 1);
    Field field = Field::None;
    for (const auto& f : kFieldNames)
      if (f.name == name) field = f.field;
    if (field == Field::None) {  // a brace that is not a field stays literal
      // Only the opening brace is consumed here and scanning resumes right after it, so the rest
      // of an unknown "{...}" is copied as literal text by later segments.
      out.push_back({source.substr(from, open + 1 - from), Field::None});
      from = open + 1;
      continue;
    }
    // Segments are views into the constexpr sources, which have static storage, so templates never
    // own or copy their text.
    out.push_back({source.substr(from, open - from), field});
    from = close + 1;
  }
  return out;
}

// Compiles each source of one constant list in order, so an index into the TemplateSet matches the
// index into its source array.
template <std::size_t N>
TemplateSet compile_all(const string_view (&sources)[N]) {
  TemplateSet set;
  for (string_view s : sources) set.push_back(compile(s));
  return set;
}

// {kv} sits at the end of a message because each pair it renders starts with its own space,
// appending context without a separator.
constexpr string_view kInfo[] = {
    "Order {order} placed by user {user}: {count} items, total {amount} EUR{kv}",
    "User {user} logged in from {ip} (mfa=totp, session ttl 3600s)",
    "GET {path} completed with status 200 in {ms}ms",
    "Processed batch of {count} events from topic {topic} partition {small} at offset {offset}",
    "Payment {uuid} authorized for order {order}, amount {amount} EUR{kv}",
    "Cache warmed for region {region}: {count} keys loaded in {ms}ms",
    "Scheduled job {job} finished in {ms}ms, next run in {small} minutes",
    "Connection pool stats: active={small} idle={small} waiting=0 max=64{kv}",
    "Shipment for order {order} handed to carrier, tracking number {hex8}{kv}",
    "Inventory updated for sku {sku}: on_hand={count} reserved={small} warehouse={region}",
    "Sent order-confirmation mail to {user}@example.com, message id {uuid}",
    "Search for tenant {small} returned {count} results in {ms}ms{kv}",
    "Session {trace} created for user {user}, expires in 3600s",
    "Request {trace} {path} -> 200 ({bytes} bytes, {ms}ms)",
    "Flushed {count} metrics to the collector in {ms}ms",
    "Consumer group {svc}-workers rebalanced: {small} partitions assigned to this instance",
    "Loaded configuration {version} from {host}{kv}",
    "Health check passed: db={ms}ms cache={ms}ms queue={ms}ms",
    "Invoice {order} generated for customer {num} ({count} lines, {amount} EUR)",
    "Started {svc} {version} on port {port} with {small} worker threads",
};
constexpr string_view kDebug[] = {
    "SQL select * from {table} where id = ? bound [{num}] took {ms}ms",
    "Cache hit for key {table}:{num} (ttl {small}s remaining)",
    "Cache miss for key {table}:{num}, loading from the database{kv}",
    "Acquired row lock on {table}/{num} after {ms}ms",
    "Outgoing call POST https://{host}/v2/{table}/{num} with a body of {bytes} bytes",
    "Parsed request body for {path}: {bytes} bytes of application/json",
    "Retry policy for {svc}: attempt 1 of 5, next backoff {ms}ms",
    "Serialized {count} rows from {table} into a response of {bytes} bytes",
    "Executor {svc}-exec: queue depth {small}, active threads {small}{kv}",
};
constexpr string_view kWarn[] = {
    "Slow query on {table} took {ms}ms (threshold 500ms): select ... where customer_id = {num}",
    "Retrying request to {host} after a timeout (attempt {small} of 5){kv}",
    "Deprecated endpoint {path} called by {ip}; it will be removed in v3",
    "Connection pool near capacity: active=61 idle=0 waiting={small} max=64",
    "Payment provider answered slowly: {ms}ms for order {order}{kv}",
    "Rejected login for user {user} from {ip}: invalid credentials ({small} failures in 10m)",
    "Disk usage of /var/lib/{svc} at {pct}%, above the warning level of 80%",
    "Message {uuid} redelivered from {topic} (delivery count {small})",
    "Rate limit reached for API key ending {hex8}: {count} requests in 60s",
};
constexpr string_view kError[] = {
    "Failed to process order {order}: inventory service unavailable{kv}",
    "Unhandled exception while serving request {trace} {path}",
    "Lost database connection to {host}:5432, reconnecting in {small}s",
    "Payment {uuid} declined by the provider with code {decline}{kv}",
    "Could not deliver message {uuid} to {topic} after 5 attempts",
    "Job {job} failed after {ms}ms: lock wait timeout exceeded on {table}",
    "Upstream {host} returned 503 for {path}{kv}",
};
constexpr string_view kShortInfo[] = {"job {num} done in {ms}ms", "user {user} login ok",
                                      "GET {spath} 200 {ms}ms", "queue depth {small}",
                                      "order {order} placed"};
constexpr string_view kShortDebug[] = {"cache hit {table}:{num}", "lock {table}/{num} {ms}ms"};
constexpr string_view kShortWarn[] = {"retry {small}/5 {host}", "slow query {table} {ms}ms"};
constexpr string_view kShortError[] = {"timeout after {ms}ms", "order {order} failed"};
// Each entry must keep the program name and its colon in the first literal segment, since
// syslog_record splits that segment at the first ':' to insert the pid.
constexpr string_view kDaemons[] = {
    // "program: message" of the system's own services
    "sshd: Accepted publickey for {user} from {ip} port {port} ssh2: ED25519 SHA256:{trace}",
    "sshd: Disconnected from user {user} {ip} port {port}",
    "CRON: ({user}) CMD (/usr/local/bin/{job} --quiet >/dev/null 2>&1)",
    "systemd: Started session {num} of user {user}.",
    "systemd: {svc}.service: Consumed {small}.{small}s CPU time, {count}M memory peak.",
    "kernel: [{num}.{num}] TCP: request_sock_TCP: Possible SYN flooding on port {port}.",
};
// A name's position plus 8 is its pid slot in pids_, keeping daemon pids apart from the
// application slots 0 to 3; kernel is absent and gets no pid.
constexpr string_view kDaemonNames[] = {"sshd", "CRON", "systemd"};  // the daemons with a pid
// Paths are templates themselves, so a {path} field renders one of these recursively with fresh
// numbers, hashes and order ids.
constexpr string_view kPaths[] = {
    "/api/v1/orders/{num}",
    "/api/v1/orders?status=open&page={small}",
    "/api/v1/customers/{num}/addresses",
    "/api/v1/products/{sku}",
    "/api/v1/cart",
    "/api/v1/checkout/{uuid}",
    "/static/js/app.{hex8}.js",
    "/static/css/main.{hex8}.css",
    "/images/products/{num}.webp",
    "/search?q={table}&page={small}",
    "/health",
    "/login",
    "/account/orders/{order}",
    "/favicon.ico",
};
constexpr string_view kShortPaths[] = {"/o/{num}", "/p/{num}", "/cart", "/health", "/s?q={num}"};
constexpr string_view kFrames[] = {
    "com.acme.shop.orders.OrderService.placeOrder(OrderService.java:{line})",
    "com.acme.shop.orders.OrderController.create(OrderController.java:{line})",
    "com.acme.shop.inventory.StockLedger.reserve(StockLedger.java:{line})",
    "com.acme.shop.payments.PaymentClient.authorize(PaymentClient.java:{line})",
    "com.acme.shop.common.db.Pool.borrow(Pool.java:{line})",
    "jdk.internal.reflect.GeneratedMethodAccessor{small}.invoke(Unknown Source)",
};
// trace_line places these as the last two frames before a cause or before the trace's end, with
// runWorker above Thread.run.
constexpr string_view kOuterFrames[] = {
    // the bottom of every Java trace, innermost first
    "java.base/java.util.concurrent.ThreadPoolExecutor.runWorker(ThreadPoolExecutor.java:1144)",
    "java.base/java.lang.Thread.run(Thread.java:1583)",
};
// Each pair begins with a space so the Extras field can emit them back to back; with seven
// entries, three consecutive picks never repeat a key.
constexpr string_view kExtras[] = {" tenant={small}",   " region={region}", " attempt={small}",
                                   " trace_id={trace}", " span_id={hex8}",  " user={user}",
                                   " elapsed={ms}ms"};
constexpr string_view kModules[] = {"handlers", "db", "client", "worker", "tasks"};

// Holds every compiled template set; vocabulary() builds it once, and rendering only reads it.
struct Vocabulary {
  TemplateSet info = compile_all(kInfo), debug = compile_all(kDebug), warn = compile_all(kWarn),
              error = compile_all(kError);
  TemplateSet short_info = compile_all(kShortInfo), short_debug = compile_all(kShortDebug),
              short_warn = compile_all(kShortWarn), short_error = compile_all(kShortError);
  TemplateSet daemons = compile_all(kDaemons), paths = compile_all(kPaths),
              short_paths = compile_all(kShortPaths), frames = compile_all(kFrames),
              extras = compile_all(kExtras);
};

const Vocabulary& vocabulary() {
  // A function-local static is initialised on the first call, and C++ makes that initialisation
  // happen once even if several threads call at the same time.
  static const Vocabulary v;
  return v;
}

// ---- writing ----------------------------------------------------------------------------

char* put(char* p, string_view s) {
  // The caller's buffer must have room for the bytes; like every writer here, put returns the
  // position just past what it wrote, so calls chain.
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

char* put_uint(char* p, std::uint64_t v) {
  // Twenty places hold the largest 64-bit value; digits come out lowest first and are copied back
  // in reverse, and the do-while writes "0" for zero.
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

// Fills from the right and keeps only the low `width` digits, so put_fixed(p, 7, 3) writes "007"
// and put_fixed(p, 1234, 2) writes "34".
char* put_fixed(char* p, std::uint64_t v, int width) {  // zero-padded to `width` digits
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return p + width;
}

// Works like put_fixed in base 16: only the low `digits` nibbles of v are written, so put_hex(p,
// 0x1abcd, 4) writes "abcd".
char* put_hex(char* p, std::uint64_t v, int digits) {
  constexpr char kHex[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) {
    p[i] = kHex[v & 15];
    v >>= 4;
  }
  return p + digits;
}

// Gives an array's length as the 32-bit count passed to below.
template <class T, std::size_t N>
constexpr std::uint32_t count_of(const T (&)[N]) {
  return static_cast<std::uint32_t>(N);
}

// The index is drawn with below on the array's own length, so it always lands inside the list.
template <std::size_t N>
string_view pick(Rng& rng, const string_view (&list)[N]) {
  return list[rng.below(count_of(list))];
}

const Template& pick(Rng& rng, const TemplateSet& set) {
  return set[rng.below(static_cast<std::uint32_t>(set.size()))];
}

// Declared ahead because put_field renders nested templates (paths, frames, extras), and render in
// turn calls put_field.
char* render(char* p, const Template& t, Rng& rng);

// Durations cluster at a few milliseconds with a long tail, as request timings do.
std::uint64_t duration_ms(Rng& rng) {
  // A draw under 100 picks the span: 0–54 gives 1..20 ms, 55–79 gives 1..100, 80–92 gives 1..400,
  // 93–98 gives 1..3000, and 99 gives 1..30000; for example, bucket 90 yields a value from 1 to
  // 400.
  constexpr std::uint32_t kSpans[] = {20, 100, 400, 3000, 30000};
  std::uint32_t bucket = rng.below(100);
  std::uint32_t span = bucket < 55   ? kSpans[0]
                       : bucket < 80 ? kSpans[1]
                       : bucket < 93 ? kSpans[2]
                       : bucket < 99 ? kSpans[3]
                                     : kSpans[4];
  return 1 + rng.below(span);
}

// Writes one field's text at p and returns the end; every field draws from rng, so the same
// template yields a different line on each call, while the whole sequence is fixed by the seed.
char* put_field(char* p, Field field, Rng& rng) {
  const Vocabulary& voc = vocabulary();
  switch (field) {
    case Field::None:
      return p;
    case Field::User:
      return put(p, pick(rng, kUsers));
    case Field::Ip: {
      // 10 appears three times among eleven first octets, weighting addresses toward the 10.x
      // range; the other three octets are each 0 to 255.
      constexpr std::uint32_t kFirst[] = {10, 10, 10, 172, 192, 203, 198, 81, 93, 185, 66};
      p = put_uint(p, kFirst[rng.below(count_of(kFirst))]);
      for (int i = 0; i < 3; ++i) {
        *p++ = '.';
        p = put_uint(p, rng.below(256));
      }
      return p;
    }
    case Field::Uuid: {
      // a feeds the first three groups and b the last two: the third group forces nibble 4 over
      // a's low 12 bits, and the fourth puts b's top 14 bits under 0x8000, so it always starts
      // with 8, 9, a or b.
      std::uint64_t a = rng.next(), b = rng.next();
      p = put_hex(p, a >> 32, 8);
      *p++ = '-';
      p = put_hex(p, a >> 16, 4);
      *p++ = '-';
      p = put_hex(p, 0x4000 | (a & 0x0fff), 4);
      *p++ = '-';
      p = put_hex(p, 0x8000 | (b >> 50), 4);
      *p++ = '-';
      return put_hex(p, b, 12);
    }
    case Field::Trace:
      return put_hex(p, rng.next(), 16);
    case Field::Hex8:
      return put_hex(p, rng.next(), 8);
    case Field::Ms:
      return put_uint(p, duration_ms(rng));
    case Field::Num:
      // Yields 1000 to 9,000,999, the 4- to 7-digit range.
      return put_uint(p, 1000 + rng.below(9'000'000));
    case Field::Count:
      // The chance(800) draw chooses between 1 to 50 items and the long tail of 1 to 5000.
      return put_uint(p, 1 + rng.below(rng.chance(800) ? 50 : 5000));
    case Field::Small:
      return put_uint(p, 1 + rng.below(16));
    case Field::Line:
      return put_uint(p, 20 + rng.below(900));
    case Field::Path:
      return render(p, pick(rng, voc.paths), rng);
    case Field::ShortPath:
      return render(p, pick(rng, voc.short_paths), rng);
    case Field::Host:
      return put(p, pick(rng, kHosts));
    case Field::Svc:
      return put(p, pick(rng, kServices));
    case Field::Table:
      return put(p, pick(rng, kTables));
    case Field::Bytes:
      // Bodies start at 64 bytes; the chance(900) branch gives up to 40,063 bytes, and the other
      // branch up to 4,000,063.
      return put_uint(p, 64 + rng.below(rng.chance(900) ? 40'000 : 4'000'000));
    case Field::Port:
      return put_uint(p, 1024 + rng.below(64000));
    case Field::Pct:
      return put_uint(p, 80 + rng.below(20));
    case Field::Order:
      p = put(p, "ORD-");
      // The id is always eight digits, zero-padded: a draw of 4201 becomes ORD-00004201.
      return put_fixed(p, rng.below(100'000'000), 8);
    case Field::Sku:
      p = put(p, "SKU-");
      return put_hex(p, rng.next(), 6);
    case Field::Amount:
      // The whole part is 1 to 300, or 1 to 5000 on the other branch of chance(900); cents are
      // always two digits, so 12 and 5 become "12.05".
      p = put_uint(p, 1 + rng.below(rng.chance(900) ? 300 : 5000));
      *p++ = '.';
      return put_fixed(p, rng.below(100), 2);
    case Field::Region:
      return put(p, pick(rng, kRegions));
    case Field::Topic:
      return put(p, pick(rng, kTopics));
    case Field::Offset:
      // Offsets run from 1,000,000 to 2,000,999,999; the bound passed to below stays within 32
      // bits.
      return put_uint(p, 1'000'000 + rng.below(2'000'000'000));
    case Field::Job:
      return put(p, pick(rng, kJobs));
    case Field::Decline:
      return put(p, pick(rng, kDeclines));
    case Field::Version:
      p = put(p, "v2.");
      p = put_uint(p, rng.below(40));
      *p++ = '.';
      return put_uint(p, rng.below(10));
    case Field::Extras: {  // up to three context pairs, each key at most once
      const auto kinds = static_cast<std::uint32_t>(voc.extras.size());
      // The start index is random and n is 0 to 3; at wraps modulo the number of kinds, so
      // starting at the last of seven with n = 2 renders entries 6 and 0.
      std::uint32_t at = rng.below(kinds);
      for (std::uint32_t n = rng.below(4); n > 0; --n, at = (at + 1) % kinds)
        p = render(p, voc.extras[at], rng);
      return p;
    }
    case Field::Frame:
      return render(p, pick(rng, voc.frames), rng);
    case Field::Module:
      return put(p, pick(rng, kModules));
    case Field::Function:
      return put(p, pick(rng, kPythonFunctions));
  }
  // Reached only for a value outside the enumerators, where nothing is written.
  return p;
}

char* render(char* p, const Template& t, Rng& rng) {
  // Literal text is written before its field, and a field may render a nested template at that
  // point.
  for (const Segment& s : t) {
    p = put(p, s.text);
    p = put_field(p, s.field, rng);
  }
  return p;
}

// Copies [from, to) as the inside of a JSON string.
char* put_json_escaped(char* p, const char* from, const char* to) {
  for (; from != to; ++from) {
    char c = *from;
    switch (c) {
      case '"':
        p = put(p, "\\\"");
        break;
      case '\\':
        p = put(p, "\\\\");
        break;
      case '\n':
        p = put(p, "\\n");
        break;
      case '\t':
        p = put(p, "\\t");
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          p = put(p, "\\u00");
          p = put_hex(p, static_cast<unsigned char>(c), 2);
        } else {
          *p++ = c;
        }
    }
  }
  return p;
}

constexpr string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Padded to five characters so the bracketed thread column in iso_record starts at the same offset
// for every level; both arrays are indexed by the Level's integer value, so their order must
// follow Level's.
constexpr string_view kLevelPadded[] = {"DEBUG", "INFO ", "WARN ", "ERROR"};
constexpr string_view kLevelWord[] = {"DEBUG", "INFO", "WARN", "ERROR"};

// pick_level gives ERROR to 2% of records, so at most about 1% of records carry a trace, fewer
// once record's other conditions apply.
constexpr std::uint32_t kTracePerMille = 500;  // share of ERROR records followed by a stack trace
// json_record renders the message, and later the whole trace of up to 12 lines, into one stack
// buffer of this size.
constexpr std::size_t kScratchBytes = 4096;    // a message or a whole stack trace fits

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // Rounds toward negative infinity, unlike C++ division: floor_div(-1, 1000) is -1, where -1 /
  // 1000 is 0; this keeps times before 1970 in the right second and day.
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

// ---- Rng --------------------------------------------------------------------------------

Rng::Rng(std::uint64_t seed) {
  // Each word mixes a fresh increment of the running seed, so the four state words differ from one
  // another for the same seed.
  for (auto& word : s_) {  // splitmix64 spreads any seed, 0 included, over the state
    seed += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = seed;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    word = z ^ (z >> 31);
  }
}

std::uint64_t Rng::next() {  // xoshiro256**
  auto rotl = [](std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
  // The output is taken from s_[1] before the state moves; the xor and shift order that follows is
  // part of the algorithm, and changing it changes every sequence a seed produces.
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

// ---- Generator --------------------------------------------------------------------------

Generator::Generator(const Settings& settings)
    : settings_(settings), rng_(settings.seed), now_ms_(settings.start * 1000) {
  // A rate of 0 is treated as one line per second, so the division below cannot divide by zero.
  std::uint32_t rate = settings_.lines_per_second == 0 ? 1 : settings_.lines_per_second;
  // At 100 lines per second the span is 21, so each step is 0 to 20 ms and 10 ms on average; above
  // 2000 the span is 1 and the clock no longer advances.
  step_span_ = 2000 / rate + 1;  // mean step 1000 / rate ms
  // One pid per slot is drawn once, from 300 to 60,299, so each program keeps its pid for the
  // whole run.
  for (auto& pid : pids_) pid = 300 + rng_.below(60000);
  // Builds the templates now so the first line does not pay for compiling them.
  vocabulary();
}

void Generator::advance_clock() {
  // A step may be 0, so consecutive records can share a millisecond, but time never runs
  // backwards.
  now_ms_ += rng_.below(step_span_);
  refresh_second();
}

void Generator::refresh_second() {
  std::int64_t sec = floor_div(now_ms_, 1000);
  // The three stamps are rebuilt only when the whole second changes; shown_sec_ records the second
  // they currently hold.
  if (sec == shown_sec_) return;
  shown_sec_ = sec;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  std::int64_t days = floor_div(sec, 86400);
  std::int64_t sod = sec - days * 86400;
  // Years are counted from March, so the leap day is the last day of a computed year, which is why
  // January and February add one to the year; for sec = 0: z = 719468, era = 4, doe = 135080, yoe
  // = 369, doy = 306, mp = 10, giving day 1, month 1 and year 1970.
  std::int64_t z = days + 719468;
  std::int64_t era = floor_div(z, 146097);
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  auto day = static_cast<std::uint64_t>(doy - (153 * mp + 2) / 5 + 1);
  auto month = static_cast<std::uint64_t>(mp < 10 ? mp + 3 : mp - 9);
  auto year = static_cast<std::uint64_t>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  // sod is 0 to 86399 thanks to floor_div, so hour, minute and second stay in range even for
  // negative sec.
  auto hour = static_cast<std::uint64_t>(sod / 3600);
  auto minute = static_cast<std::uint64_t>(sod % 3600 / 60);
  auto second = static_cast<std::uint64_t>(sod % 60);

  // iso_ holds YYYY-MM-DDTHH:MM:SS with no fraction or zone; the records add the milliseconds and
  // the Z themselves.
  char* p = iso_.data();
  p = put_fixed(p, year, 4);
  *p++ = '-';
  p = put_fixed(p, month, 2);
  *p++ = '-';
  p = put_fixed(p, day, 2);
  *p++ = 'T';
  p = put_fixed(p, hour, 2);
  *p++ = ':';
  p = put_fixed(p, minute, 2);
  *p++ = ':';
  put_fixed(p, second, 2);

  // The syslog stamp pads a single-digit day with a space instead of a zero and copies HH:MM:SS
  // out of iso_, which is why iso_ is written first.
  p = put(syslog_.data(), kMonths[month - 1]);
  *p++ = ' ';
  if (day < 10) *p++ = ' ';
  p = put_uint(p, day);
  *p++ = ' ';
  std::memcpy(p, iso_.data() + 11, 8);  // HH:MM:SS

  // The access stamp has the form DD/Mon/YYYY:HH:MM:SS +0000, again reusing the time part of iso_.
  p = access_.data();
  p = put_fixed(p, day, 2);
  *p++ = '/';
  p = put(p, kMonths[month - 1]);
  *p++ = '/';
  p = put_fixed(p, year, 4);
  *p++ = ':';
  std::memcpy(p, iso_.data() + 11, 8);
  put(p + 8, " +0000");
}

Generator::Level Generator::pick_level() {
  // One draw under 1000: 0–779 gives INFO (78%), 780–919 DEBUG (14%), 920–979 WARN (6%), and
  // 980–999 ERROR (2%).
  std::uint32_t r = rng_.below(1000);
  if (r < 780) return Level::Info;
  if (r < 920) return Level::Debug;
  if (r < 980) return Level::Warn;
  return Level::Error;
}

char* Generator::end_line(char* out) const {
  // The record writers emit no terminator, so the crlf setting alone decides the line ending.
  if (settings_.crlf) *out++ = '\r';
  *out++ = '\n';
  return out;
}

char* Generator::next_line(char* out) {
  // Each call writes exactly one line; while a trace is pending, its lines come first and the
  // clock stays put, so the trace shares its record's timestamp.
  if (trace_.next < trace_.total) {
    out = trace_line(out, trace_.next++);
  } else {
    // The first record keeps the start time exactly, with refresh_second filling the stamps; later
    // records advance the clock first.
    if (line_no_ > 0) {
      advance_clock();
    } else {
      refresh_second();
    }
    out = record(out);
  }
  ++line_no_;
  return end_line(out);
}

char* Generator::record(char* out) {
  Level level = pick_level();
  // Resetting here means only the record now being drawn can start a trace.
  trace_.total = trace_.next = 0;
  // A trace needs a full-length ERROR record outside the access style; kTracePerMille then
  // decides.
  bool traced = level == Level::Error && !settings_.short_lines &&
                settings_.style != Style::Access && rng_.chance(kTracePerMille);
  if (traced) {
    trace_.python = rng_.chance(300);
    trace_.service = rng_.below(count_of(kServices));
    trace_.exc =
        rng_.below(trace_.python ? count_of(kPythonExceptions) : count_of(kJavaExceptions));
    if (trace_.python) {
      // Python traces have an even length from 4 to 12: the header, one to five File/code pairs,
      // then the error line; cause_at 0 means no cause.
      trace_.total = 2 + 2 * (1 + rng_.below(5));  // header, File/code pairs, the error
      trace_.cause_at = 0;
    } else {
      trace_.total = 4 + rng_.below(9);
      // Java traces have 4 to 12 lines; only those of 7 or more can get a cause, placed three
      // lines from the end so its section holds the cause, one frame and the "... N more" line.
      trace_.cause_at = trace_.total >= 7 && rng_.chance(400) ? trace_.total - 3 : 0;
    }
  }
  switch (settings_.style) {
    case Style::Json:
      out = json_record(out, level);
      break;
    case Style::Access:
      out = access_record(out, level);
      break;
    case Style::Syslog:
      out = syslog_record(out, level);
      break;
    case Style::Iso:
      out = iso_record(out, level);
      break;
  }
  // JSON carries its trace inside the record; the line-based styles write it on the
  // following lines, but never among the first lines, where it would dilute the format sample.
  if (settings_.style == Style::Json || line_no_ + 1 < kPlainHead) trace_.total = 0;
  return out;
}

// Produces one trace line by index, so it serves both next_line, one index per call, and
// json_record, which joins every index with newlines.
char* Generator::trace_line(char* out, std::uint32_t index) {
  Rng& r = rng_;
  const Vocabulary& voc = vocabulary();
  std::uint32_t last = trace_.total - 1;
  if (trace_.python) {
    // Index 0 is the header and the last index the exception; odd indices are File lines, with
    // code lines between them, so total 6 gives header, File, code, File, code, error.
    if (index == 0) return put(out, "Traceback (most recent call last):");
    if (index == last) return put(out, kPythonExceptions[trace_.exc]);
    if (index % 2 == 1) {
      out = put(out, "  File \"/srv/");
      out = put(out, kServices[trace_.service]);
      out = put(out, "/app/");
      out = put_field(out, Field::Module, r);
      out = put(out, ".py\", line ");
      out = put_field(out, Field::Line, r);
      out = put(out, ", in ");
      return put_field(out, Field::Function, r);
    }
    out = put(out, "    ");
    return put(out, pick(r, kPythonCode));
  }
  // With total 8 and cause_at 5: index 0 is the exception, 1–2 shop frames, 3 runWorker, 4
  // Thread.run, 5 "Caused by", 6 a frame, and 7 "... N more".
  if (index == 0) return put(out, kJavaExceptions[trace_.exc]);
  if (trace_.cause_at != 0 && index == trace_.cause_at) {
    out = put(out, "Caused by: ");
    return put(out, pick(r, kJavaExceptions));
  }
  // A cause's section ends in "... N more"; the outer section ends where the thread began.
  if (trace_.cause_at != 0 && index == last) {
    out = put(out, "\t... ");
    out = put_uint(out, 10 + r.below(80));
    return put(out, " more");
  }
  out = put(out, "\tat ");
  if (trace_.cause_at == 0 || index < trace_.cause_at) {
    // from_bottom counts up from the outer section's last frame, which is cause_at - 1 with a
    // cause, or last without one; the two closest frames take kOuterFrames in reverse, so
    // from_bottom 0 gives Thread.run.
    std::uint32_t from_bottom = (trace_.cause_at != 0 ? trace_.cause_at - 1 : last) - index;
    if (from_bottom < count_of(kOuterFrames))
      return put(out, kOuterFrames[count_of(kOuterFrames) - 1 - from_bottom]);
  }
  // Frames after a cause, and outer frames above the last two, are rendered shop or reflection
  // frames with a fresh line number.
  return render(out, pick(r, voc.frames), r);
}

char* Generator::message(char* out, Level level) {
  const Vocabulary& voc = vocabulary();
  // Short lines draw from the short set of the same level; every level has a set in both lengths,
  // so set is always assigned before pick.
  const TemplateSet* set = nullptr;
  switch (level) {
    case Level::Debug:
      set = settings_.short_lines ? &voc.short_debug : &voc.debug;
      break;
    case Level::Info:
      set = settings_.short_lines ? &voc.short_info : &voc.info;
      break;
    case Level::Warn:
      set = settings_.short_lines ? &voc.short_warn : &voc.warn;
      break;
    case Level::Error:
      set = settings_.short_lines ? &voc.short_error : &voc.error;
      break;
  }
  return render(out, pick(rng_, *set), rng_);
}

char* Generator::iso_record(char* out, Level level) {
  out = put(out, string_view(iso_.data(), iso_.size()));
  *out++ = '.';
  // The fraction is now_ms_ minus the shown second, always 0 to 999 because refresh_second ran for
  // this now_ms_.
  out = put_fixed(out, static_cast<std::uint64_t>(now_ms_ - shown_sec_ * 1000), 3);
  *out++ = 'Z';
  *out++ = ' ';
  // Short lines drop the thread and logger and use the unpadded level word.
  if (settings_.short_lines) {
    out = put(out, kLevelWord[static_cast<int>(level)]);
    *out++ = ' ';
    return message(out, level);
  }
  out = put(out, kLevelPadded[static_cast<int>(level)]);
  out = put(out, " [");
  std::uint32_t thread = rng_.below(count_of(kThreads));
  out = put(out, kThreads[thread]);
  // Index 0 is "main" and gets no numeric suffix.
  if (thread != 0) out = put_uint(out, 1 + rng_.below(12));
  out = put(out, "] ");
  out = put(out, pick(rng_, kLoggers));
  out = put(out, " - ");
  return message(out, level);
}

char* Generator::syslog_record(char* out, Level level) {
  out = put(out, string_view(syslog_.data(), syslog_.size()));
  *out++ = ' ';
  // The host is drawn per line, not fixed for the run.
  out = put(out, pick(rng_, kSyslogHosts));
  *out++ = ' ';
  // Only full-length INFO records can become daemon lines, decided by chance(200).
  if (!settings_.short_lines && level == Level::Info && rng_.chance(200)) {
    // A line of the system's own services: "program: text", the pid added after the name.
    const Template& t = pick(rng_, vocabulary().daemons);
    // The first literal segment holds "program: ..."; it is written in two halves around the pid,
    // so "sshd: Accepted ..." becomes "sshd[4021]: Accepted ...".
    string_view head = t.front().text;
    std::size_t colon = head.find(':');
    out = put(out, head.substr(0, colon));
    string_view program = head.substr(0, colon);
    if (program != "kernel") {
      // The search starts at slot 8, so sshd uses pids_[8], CRON pids_[9] and systemd pids_[10].
      std::size_t slot = 8;
      while (slot < 8 + std::size(kDaemonNames) && kDaemonNames[slot - 8] != program) ++slot;
      *out++ = '[';
      out = put_uint(out, pids_[slot]);
      *out++ = ']';
    }
    // The second half starts at the colon itself; the first segment's field follows, and the
    // remaining segments are written as render would write them.
    out = put(out, head.substr(colon));
    out = put_field(out, t.front().field, rng_);
    for (std::size_t i = 1; i < t.size(); ++i) {
      out = put(out, t[i].text);
      out = put_field(out, t[i].field, rng_);
    }
    return out;
  }
  // Application lines use one index for both name and pid, so billing always shows pids_[1].
  std::uint32_t program = rng_.below(count_of(kAppPrograms));
  out = put(out, kAppPrograms[program]);
  *out++ = '[';
  out = put_uint(out, pids_[program]);
  out = put(out, "]: ");
  out = put(out, kLevelWord[static_cast<int>(level)]);
  *out++ = ' ';
  return message(out, level);
}

char* Generator::access_record(char* out, Level level) {
  // Combined-log layout: client address, "-", user, bracketed time, request line, status and size,
  // then referer and agent outside short mode.
  out = put_field(out, Field::Ip, rng_);
  out = put(out, " - ");
  if (!settings_.short_lines && rng_.chance(150)) {
    out = put(out, pick(rng_, kUsers));
  } else {
    *out++ = '-';
  }
  out = put(out, " [");
  out = put(out, string_view(access_.data(), access_.size()));
  out = put(out, "] \"");
  std::uint32_t m = rng_.below(100);
  // One draw under 100: 80% GET, 12% POST, 3% PUT, 2% DELETE and 3% HEAD.
  out = put(out, m < 80 ? "GET" : m < 92 ? "POST" : m < 95 ? "PUT" : m < 97 ? "DELETE" : "HEAD");
  *out++ = ' ';
  out = put_field(out, settings_.short_lines ? Field::ShortPath : Field::Path, rng_);
  out = put(out, rng_.chance(700) ? " HTTP/1.1\" " : " HTTP/2.0\" ");
  // Levels show as status classes: DEBUG a revalidation, WARN a client error, ERROR a server error.
  constexpr std::uint32_t kOk[] = {200, 200, 200, 200, 200, 200, 200, 201, 204, 301, 302};
  constexpr std::uint32_t kClient[] = {404, 404, 404, 400, 401, 403, 429};
  constexpr std::uint32_t kServer[] = {500, 502, 503, 504};
  // 304 is kept for DEBUG; for INFO, 200 fills 7 of the 11 entries of kOk.
  std::uint32_t status = 304;
  switch (level) {
    case Level::Debug:
      break;
    case Level::Info:
      status = kOk[rng_.below(count_of(kOk))];
      break;
    case Level::Warn:
      status = kClient[rng_.below(count_of(kClient))];
      break;
    case Level::Error:
      status = kServer[rng_.below(count_of(kServer))];
      break;
  }
  out = put_uint(out, status);
  *out++ = ' ';
  // 204 and 304 carry no body, so their size is 0; every other status draws a Bytes size.
  out = status == 304 || status == 204 ? put(out, "0") : put_field(out, Field::Bytes, rng_);
  if (settings_.short_lines) return out;
  out = put(out, " \"");
  out = rng_.chance(600) ? put(out, "-") : put(out, pick(rng_, kReferers));
  out = put(out, "\" \"");
  out = put(out, pick(rng_, kAgents));
  *out++ = '"';
  return out;
}

char* Generator::json_record(char* out, Level level) {
  // Milliseconds within the shown second, 0 to 999, used by the ISO and epoch-seconds forms;
  // EpochMillis writes now_ms_ whole instead.
  auto ms = static_cast<std::uint64_t>(now_ms_ - shown_sec_ * 1000);
  switch (settings_.json_time) {
    case JsonTime::IsoString:
      out = put(out, "{\"@timestamp\":\"");
      out = put(out, string_view(iso_.data(), iso_.size()));
      *out++ = '.';
      out = put_fixed(out, ms, 3);
      out = put(out, "Z\"");
      break;
    case JsonTime::EpochSeconds:
      out = put(out, "{\"ts\":");
      out = put_uint(out, static_cast<std::uint64_t>(shown_sec_));
      *out++ = '.';
      out = put_fixed(out, ms, 3);
      break;
    case JsonTime::EpochMillis:
      out = put(out, "{\"ts\":");
      out = put_uint(out, static_cast<std::uint64_t>(now_ms_));
      break;
  }
  out = put(out, ",\"level\":\"");
  out = put(out, kLevelWord[static_cast<int>(level)]);
  out = put(out, "\",\"");
  // The message is rendered into scratch first because it must be escaped before it enters the
  // JSON string.
  char scratch[kScratchBytes];
  if (settings_.short_lines) {
    out = put(out, "msg\":\"");
    char* end = message(scratch, level);
    out = put_json_escaped(out, scratch, end);
    return put(out, "\"}");
  }
  out = put(out, "logger\":\"");
  out = put(out, pick(rng_, kLoggers));
  out = put(out, "\",\"message\":\"");
  char* end = message(scratch, level);
  out = put_json_escaped(out, scratch, end);
  *out++ = '"';
  if (rng_.chance(400)) {
    out = put(out, ",\"trace_id\":\"");
    out = put_field(out, Field::Trace, rng_);
    *out++ = '"';
  }
  if (trace_.total != 0) {
    // The trace reuses scratch after the message has been copied out; its lines are joined by
    // newlines, which put_json_escaped turns into \n.
    end = scratch;
    // record clears trace_.total only after this returns, so a trace drawn for this record is
    // embedded here and never written as separate lines.
    for (std::uint32_t i = 0; i < trace_.total; ++i) {
      if (i != 0) *end++ = '\n';
      end = trace_line(end, i);
    }
    out = put(out, ",\"stack_trace\":\"");
    out = put_json_escaped(out, scratch, end);
    *out++ = '"';
  }
  *out++ = '}';
  return out;
}

}  // namespace quorvel::loggen
