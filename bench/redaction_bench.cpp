// The cost of redacting 10 MB of text the way a support bundle meets it: a relaunch log of PEM
// certificates and private keys, ordinary log lines full of settings, URLs and addresses, the
// worst case of a text made of nothing but "-----BEGIN " markers, and keys whose END line never
// came, and lines of values named by a key word in lists, markup, YAML blocks, values below their
// key and spaced settings, and passwords given to tools, beside makers' tokens and base64. Each is redacted whole (as the log's key blocks are) and line
// by line (as its tail is).
// The goal is about a second for 10 MB in an optimised build: the work must grow with the text,
// not with its square.
#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "reports/redaction.hpp"

namespace {

using namespace tembrix;

constexpr std::size_t kTextBytes = 10 << 20;

std::string repeated_to_size(const std::string& unit) {
    std::string text;
    text.reserve(kTextBytes + unit.size());
    while (text.size() < kTextBytes) text += unit;
    return text;
}

std::string pem_log() {
    std::string unit = "2025-01-02T03:04:05Z relaunch: loading chain\n-----BEGIN CERTIFICATE-----\n";
    for (int i = 0; i < 12; ++i) unit += "MIIDdzCCAl+gAwIBAgIEAgAAuTANBgkqhkiG9w0BAQUFADBaMQswCQYDVQQGEwJJ\n";
    unit += "-----END CERTIFICATE-----\n-----BEGIN PRIVATE KEY-----\n";
    for (int i = 0; i < 8; ++i) unit += "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj\n";
    unit += "-----END PRIVATE KEY-----\n";
    return repeated_to_size(unit);
}

std::string busy_log() {
    return repeated_to_size(
        "2025-01-02T03:04:05Z worker[4242] GET https://bob:pa55@api.example.test/v1?token=abc123 "
        "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln max_tokens=512 "
        "cwd=/home/ann/src/app mail ann@example.com react@18.2.0\n");
}

std::string begin_markers() { return repeated_to_size("-----BEGIN "); }

// Keys whose END line never came, each followed by ordinary lines: every block ends with its body.
std::string open_keys() {
    std::string unit = "2025-01-02T03:04:05Z relaunch: key dump follows\n-----BEGIN RSA PRIVATE KEY-----\n";
    for (int i = 0; i < 8; ++i) unit += "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj\n";
    unit += "AgEAAoIB\n2025-01-02T03:04:06Z relaunch: token=abc123 sent\n";
    return repeated_to_size(unit);
}

// Values named by a key word in every syntax that carries one, and tokens of known makers.
std::string keyed_log() {
    return repeated_to_size(
        "2025-01-02T03:04:05Z app: args ['--password', 'hunter2', '--token', '-'] <password>S3cr3t</password>\n"
        "2025-01-02T03:04:05Z app: <add key=\"ApiKey\" value=\"Ab3dEf6hIj9kLm2nOp5qRs\" /> passwd=correct horse "
        "battery staple user=bob status=200\n"
        "2025-01-02T03:04:05Z app: client_secret: |\n2025-01-02T03:04:05Z app:   line one\n"
        "2025-01-02T03:04:05Z app:   line two\n2025-01-02T03:04:06Z app: password_hash TEXT NOT NULL\n"
        "2025-01-02T03:04:06Z app: az login -p GVH8Q~T~fTmTPoeFGTy5c4oc~ojHxtLWsGI4bdRt oauth:o9y05skia7wlrn4m79z3g44gah8q4h "
        "j4ljIwgckxOepcinLZSARIjOnHWUEDQZ Http2ConnectionManagerFactoryImpl\n"
        "2025-01-02T03:04:06Z app: sqlplus scott/tiger@orcl; nmcli dev wifi connect Home password WifiPw; "
        "x11vnc -passwd VncPw; wpa_passphrase Home WpaPw passwords: [a, 'b c'] ansible_become_pass=x pass 3 took 120 ms\n"
        "2025-01-02T03:04:06Z app: password:\n2025-01-02T03:04:06Z app:     hunter2\n"
        "2025-01-02T03:04:06Z app: <password>\n2025-01-02T03:04:06Z app:   secret\n2025-01-02T03:04:06Z app: </password>\n"
        "2025-01-02T03:04:06Z app: KUBECONFIG_DATA=Zf8GX8Hh4acYKpTe6qAtBRD9mkFPfL6FPEkuDU78DGrLFHQ8hn+YZWRm62eZwZ1GZWxmmZ/"
        "hjyIm3UTnWmXQBg/edit/yCSXlpSWQEGdsd6eERkQXcAQEdnVTYXLb/hbYQDPiNU=\n");
}

const std::string& text_of(int which) {
    static const std::vector<std::string> texts{pem_log(), busy_log(), begin_markers(), open_keys(), keyed_log()};
    return texts.at(static_cast<std::size_t>(which));
}

const char* const kNames[] = {"pem_log", "busy_log", "begin_markers", "open_keys", "keyed_log"};

void BM_RedactWhole(benchmark::State& state) {
    const std::string& text = text_of(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state) {
        const std::string blocks = reports::redact_block_scalars(reports::redact_private_key_blocks(text));
        const std::string out = reports::redact_text(blocks, {});
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RedactWhole)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_RedactLineByLine(benchmark::State& state) {
    const std::string& text = text_of(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state) {
        std::size_t kept = 0;
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            kept += reports::redact_text(std::string_view(text).substr(start, end - start), {}).size();
            start = end + 1;
        }
        benchmark::DoNotOptimize(kept);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RedactLineByLine)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
