// The two JSON readers the Foundation layer could stand on, on one generated
// text of about 32 MB shaped like a data set's file or a REST answer: records
// with numbers, short and escaped strings, a nested object and an array.
//   simdjson             strict by itself
//   json-parser          lenient, so strict only behind our check
// and NSJSONSerialization's whole read into objects. Figures are bytes of
// text per second.
#include "brindle/brindle_json_validate.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSJSONSerialization.h"

#include <benchmark/benchmark.h>
#include <json-parser/json.h>
#include <simdjson.h>

#include <cstdio>
#include <string>

namespace {

const std::string &text() {
    static const std::string t = [] {
        std::string s = "[";
        char record[512];
        for (int i = 0; s.size() < (32u << 20); ++i) {
            int n = std::snprintf(record, sizeof record,
                                  "%s{\"id\":%d,\"name\":\"Item %d\",\"price\":%d.%02d,\"ratio\":%.17g,"
                                  "\"active\":%s,\"note\":\"line \\\"%d\\\"\\n caf\xC3\xA9 \\u00e9\","
                                  "\"tags\":[\"red\",\"green\",%d],\"geo\":{\"lat\":%.6f,\"lng\":%.6f},"
                                  "\"parent\":null}",
                                  i ? "," : "", i, i, i % 1000, i % 100, i / 7.0, i % 3 ? "true" : "false", i,
                                  i % 10, 48.0 + i * 1e-6, 2.0 - i * 1e-6);
            s.append(record, size_t(n));
        }
        s += "]";
        return s;
    }();
    return t;
}

void BM_Simdjson(benchmark::State &state) {
    const std::string &t = text();
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        if (parser.parse(t.data(), t.size()).get(root)) state.SkipWithError("simdjson refused the text");
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_Simdjson)->Unit(benchmark::kMillisecond);

void BM_JsonParser(benchmark::State &state) {
    const std::string &t = text();
    for (auto _ : state) {
        json_value *v = json_parse(t.data(), t.size());
        if (!v) state.SkipWithError("json-parser refused the text");
        json_value_free(v);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_JsonParser)->Unit(benchmark::kMillisecond);

void BM_StrictCheckThenJsonParser(benchmark::State &state) {
    const std::string &t = text();
    for (auto _ : state) {
        if (!brindle_json_validate(t.data(), t.size())) state.SkipWithError("the check refused the text");
        json_value *v = json_parse(t.data(), t.size());
        json_value_free(v);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_StrictCheckThenJsonParser)->Unit(benchmark::kMillisecond);

void BM_StrictCheckAlone(benchmark::State &state) {
    const std::string &t = text();
    for (auto _ : state)
        benchmark::DoNotOptimize(brindle_json_validate(t.data(), t.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_StrictCheckAlone)->Unit(benchmark::kMillisecond);

void BM_NSJSONSerializationRead(benchmark::State &state) {
    Ref<NSData> data = NSData::fromBytes(text());
    for (auto _ : state) {
        Ref<NSObject> o = NSJSONSerialization::JSONObjectWithData_options(data, 0);
        if (!o) state.SkipWithError("NSJSONSerialization refused the text");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data->length()));
}
BENCHMARK(BM_NSJSONSerializationRead)->Unit(benchmark::kMillisecond);

// The same text ending in an integer past 64 bits, which sends the whole read
// to json-parser after simdjson's second look: json-parser's cost into objects.
void BM_NSJSONSerializationReadThroughJsonParser(benchmark::State &state) {
    std::string t = text();
    t.back() = ',';
    t += "123456789012345678901234567890]";
    Ref<NSData> data = NSData::fromBytes(t);
    for (auto _ : state) {
        Ref<NSObject> o = NSJSONSerialization::JSONObjectWithData_options(data, 0);
        if (!o) state.SkipWithError("NSJSONSerialization refused the text");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data->length()));
}
BENCHMARK(BM_NSJSONSerializationReadThroughJsonParser)->Unit(benchmark::kMillisecond);

} // namespace
