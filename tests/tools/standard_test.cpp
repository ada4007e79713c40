// h2request --standard: what it has beyond the exact edition, over plain TCP and TLS.
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "tests/standard/wire/http2_server.h"
#include "tests/support/tls_context.h"
#include "tool_support.h"
#include "tools/edition.h"

namespace h2test {
namespace {

using testing::HasSubstr;
using testing::MatchesRegex;
using Strings = std::vector<std::string>;

Ended runStandard(Strings arguments, std::string_view input = {}) {
    arguments.insert(arguments.begin(), "--standard");
    return runTool(arguments, input);
}

std::string url(uint16_t port, const std::string& path = "/", bool tls = false,
                const std::string& host = ScriptedServer::ip()) {
    return (tls ? "https://" : "http://") + host + ":" + std::to_string(port) + path;
}

Ended ask(const Http2Server& server, Strings options = {}, const std::string& path = "/",
          std::string_view input = {}) {
    options.push_back(url(server.port(), path));
    return runStandard(options, input);
}

Http2Server::Reply answerAll(const std::string& body = "ok") {
    return [body](const Request& request) { return response(request.stream, 200, body); };
}

Http2Options overTls(Http2Server::Reply reply = answerAll()) {
    Http2Options options;
    options.server.tls = true;
    options.reply = std::move(reply);
    return options;
}

// A header block that ends its stream.
std::string headAlone(const Request& request, int status, const std::string& fields = {}) {
    return headers(request.stream, statusField(status) + fields, kEndHeaders | kEndStream);
}

// ---- the program

TEST(H2requestStandard, TellsItsVersionAndItsHelpFitsAScreen) {
    expectAnswer(runStandard({"--version"}),
                 "h2request-standard (Http2Client) " H2REQUEST_VERSION "\n");
    const Ended help = runStandard({"--help"});
    EXPECT_EQ(help.code, kAnswered);
    EXPECT_TRUE(help.output.starts_with("Usage: h2request --standard [options] ")) << help.output;
    EXPECT_LE(linesOf(help.output).size(), 39u);
    for (const std::string& line : linesOf(help.output)) EXPECT_LE(line.size(), 80u) << line;
}

TEST(H2requestStandard, IsFoundWhereItIsInstalled) {
    const std::filesystem::path built(H2REQUEST_PROGRAM);
    const TempDir dir;
    const std::filesystem::path root(dir.path());
    create_directories(root / "bin");
    copy_file(built, root / "bin/h2request");
    const std::string program = root / "bin/h2request";
    const Ended missing = run(program, {"--standard", "--version"});
    expectComplaint(missing, kUsage, "the standard edition's program is missing: no ");
    EXPECT_EQ(linesOf(missing.errors).size(), 1u) << missing.errors;
    const std::filesystem::path folder = root / "bin" / H2REQUEST_LIBEXEC;
    create_directories(folder);
    copy_file(built.parent_path() / "h2request-standard", folder / "h2request-standard");
    expectAnswer(run(program, {"--standard", "--version"}),
                 "h2request-standard (Http2Client) " H2REQUEST_VERSION "\n");
    std::filesystem::permissions(folder / "h2request-standard", std::filesystem::perms::none);
    expectComplaint(run(program, {"--standard"}), kUsage, "Permission denied");
}

TEST(H2requestStandard, RefusesWhatMakesNoSense) {
    const std::vector<std::pair<Strings, std::string>> lines = {
        {{}, "a URL is required"},
        {{"localhost"}, "'localhost' is no URL; write http://... or https://..."},
        {{"localhost", "80"}, "PATH is required"},
        {{"https://"}, "'' is neither a host name nor an address"},
        {{"https://a b/"}, "'a b' is neither a host name nor an address"},
        {{"https://\x1b/"}, "'\\x1b' is neither a host name nor an address"},
        {{"https://[::1/"}, "'[::1' is no IPv6 address; write it as in [::1]:8443"},
        {{"https://[::1]x/"}, "'[::1]x' is no IPv6 address"},
        {{"https://[]/"}, "'' is neither a host name nor an address"},
        {{"https://["}, "'[' is no IPv6 address"},
        {{"https://[::1]:/"}, "'' is no port"},
        {{"https://me:secret@host/"}, "user and password are not sent"},
        {{"https://host/#part"}, "leave out all from '#' on"},
        {{"https://host/a b"}, "must be escaped"},
        {{"-X", "CONNECT", "http://host/"}, "-X CONNECT cannot be sent"},
        {{"-X", "a b", "http://host/"}, "-X a b cannot be sent"},
        {{"-X", "", "http://host/"}, "-X  cannot be sent"},
        {{"-I", "-d", "x", "http://host/"}, "-I"},
        {{"-T", "x", "-d", "x", "http://host/"}, "-T"},
        {{"-T", "x", "-I", "http://host/"}, "-T"},
        {{"--max-time", "0", "http://host/"}, "--max-time"},
        {{"--max-time", "1", "--timeout", "1", "http://host/"}, "--max-time"},
        {{"--connect-timeout", "soon", "http://host/"}, "--connect-timeout"},
        {{"--max-streams", "4", "http://host/"}, "--max-streams is about --parallel"},
        {{"--key", "key.pem", "https://host/"}, "--key goes with a certificate; add --cert"},
        {{"-H", "no colon", "http://host/"}, "'no colon' is no header"},
    };
    for (const auto& [arguments, message] : lines) {
        const Ended ended = runStandard(arguments);
        expectComplaint(ended, kUsage, message);
        EXPECT_TRUE(ended.errors.ends_with("\nTry 'h2request --standard --help'.\n"))
            << ended.errors;
    }
    expectComplaint(runTool({"-i", "--standard", "http://127.0.0.1/"}), kUsage,
                    "--standard must be the first argument");
    expectComplaint(runTool({"--cacert", "x", "https://127.0.0.1/"}), kUsage,
                    "unknown option --cacert");
}

TEST(ToolEdition, SaysWhenTheStandardEditionIsNotBuilt) {
    // This program was not told where the other one is.
    std::string name = "h2request";
    std::string option = "--standard";
    char* arguments[] = {name.data(), option.data(), nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(edition::handOver(2, arguments), EXIT_USAGE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "h2request: this program was built without the standard edition; build it with "
              "-DHTTP2CLIENT_BUILD_STANDARD=ON\n");
    EXPECT_EQ(edition::handOver(1, arguments), std::nullopt);
}

TEST(H2requestStandard, EndsWhenItIsInterrupted) {
    for (const Strings& way :
         {Strings{}, Strings{"--blocking"}, Strings{"--repeat", "9", "--parallel", "3"}}) {
        Http2Server server(Http2Server::Reply{});
        Strings arguments = way;
        arguments.insert(arguments.begin(), "--standard");
        arguments.push_back(url(server.port()));
        Process process(H2REQUEST_PROGRAM, arguments);
        ASSERT_TRUE(server.waitRequests(1));
        process.signal(SIGINT);
        const Ended ended = process.wait();
        EXPECT_EQ(ended.code, kInterrupted);
        EXPECT_EQ(ended.errors, "h2request: interrupted\n");
    }
}

// ---- requests

TEST(H2requestStandard, VerifiesAndPrintsAllHeadersInTheirOrder) {
    Http2Server server(overTls([](const Request& request) {
        return headers(request.stream, statusField(103) + field("link", "early")) +
               response(request.stream, 200, "body\n",
                        field("server", "s") + field("set-cookie", "a=1") +
                            field("cache-control", "no-store") + field("set-cookie", "b=2"));
    }));
    const TempDir dir;
    const std::string ca = dir.write("ca.pem", sharedCertificate().certificate);
    for (const char* host : {"127.0.0.1", "localhost"}) {
        expectAnswer(
            runStandard({"-i", "--cacert", ca, url(server.port(), "/a?b=c", true, host)}),
            "status: 200\nserver: s\nset-cookie: a=1\ncache-control: no-store\nset-cookie: b=2\n\n"
            "body\n");
        EXPECT_EQ(server.requests().back().field(":authority"),
                  host + (":" + std::to_string(server.port())));
    }
    const Request first = server.requests().front();
    EXPECT_EQ(first.field(":method"), "GET");
    EXPECT_EQ(first.field(":scheme"), "https");
    EXPECT_EQ(first.field(":path"), "/a?b=c");
    EXPECT_EQ(first.fields.size(), 4u);
}

TEST(H2requestStandard, TakesHostPortAndPath) {
    Http2Server server(overTls());
    expectAnswer(runStandard({"--tls", "-k", "localhost", std::to_string(server.port()), "/path"}),
                 "ok");
    EXPECT_EQ(server.requests().at(0).field(":path"), "/path");
}

TEST(H2requestStandard, TakesAnIpv6Address) {
    Http2Server server(answerAll());
    expectAnswer(runStandard({url(server.port(), "", false, "[::ffff:127.0.0.1]")}), "ok");
    EXPECT_EQ(server.requests().at(0).field(":path"), "/");
    EXPECT_EQ(server.requests().at(0).field(":authority"),
              "[::ffff:127.0.0.1]:" + std::to_string(server.port()));
}

TEST(H2requestStandard, SendsAnyMethod) {
    Http2Server server(answerAll());
    for (const char* method : {"PATCH", "OPTIONS", "POST", "x-own"}) {
        expectAnswer(ask(server, {"-X", method}), "ok");
        EXPECT_EQ(server.requests().back().field(":method"), method);
    }
}

TEST(H2requestStandard, SendsBodiesWithTheirLength) {
    Http2Server server(answerAll());
    const std::string body = binaryBytes(100000);
    const TempDir dir;
    const std::string file = dir.write("upload", body);
    const auto expectSent = [&](const char* method, const std::string& sent) {
        const Request request = server.requests().back();
        EXPECT_EQ(request.field(":method"), method);
        EXPECT_EQ(request.field("content-length"), std::to_string(sent.size()));
        EXPECT_TRUE(request.body == sent) << request.body.size();
    };
    expectAnswer(ask(server, {"-d", "text"}), "ok");
    expectSent("POST", "text");
    expectAnswer(ask(server, {"-T", file}), "ok");
    expectSent("PUT", body);
    expectAnswer(ask(server, {"-T", "-", "-X", "POST"}, "/", body), "ok");
    expectSent("POST", body);
    expectAnswer(ask(server, {"-d", "", "--blocking"}), "ok");
    expectSent("POST", "");
    expectComplaint(ask(server, {"-d", "text", "-H", "content-length: 5"}), kRequestFailed,
                    "request failed: ");
}

TEST(H2requestStandard, SendsHeadersOfAnySizeAndEmptyOnes) {
    Http2Server server(answerAll());
    const std::string value(40000, 'x');
    expectAnswer(ask(server, {"-H", "A: " + value, "-H", "b:", "-H", "host: example.org"}), "ok");
    const Request request = server.requests().at(0);
    EXPECT_EQ(request.field("a"), value);
    EXPECT_EQ(request.field(":authority"), "example.org");
    EXPECT_EQ(request.fields.back(), (std::pair<std::string, std::string>("b", "")));
}

TEST(H2requestStandard, TellsWhichHeaderCannotBeSent) {
    Http2Server server(answerAll());
    for (const Strings& more : {Strings{}, Strings{"--repeat", "2", "--parallel", "2"}}) {
        for (const std::string& header :
             {std::string("connection: close"), "big: " + std::string(70000, 'x')}) {
            Strings options = more;
            options.insert(options.end(), {"-H", header});
            const std::string name = header.substr(0, header.find(':'));
            const Ended ended = ask(server, options);
            expectComplaint(ended, kUsage, "not a header that may be sent: " + name + "; ");
            EXPECT_EQ(linesOf(ended.errors).size(), 1u) << ended.errors;
        }
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(H2requestStandard, HeadPrintsStatusAndHeaders) {
    Http2Server server([](const Request& request) {
        return headAlone(request, 200, field("content-length", "1000"));
    });
    expectAnswer(ask(server, {"-I"}), "status: 200\ncontent-length: 1000\n\n");
    EXPECT_EQ(server.requests().at(0).field(":method"), "HEAD");
    const auto json = nlohmann::json::parse(ask(server, {"-I", "--json"}).output);
    EXPECT_EQ(json["headers"]["content-length"], "1000");
}

TEST(H2requestStandard, EndsWithEveryKindOfAnswer) {
    Http2Server server([](const Request& request) {
        const std::string path = request.field(":path");
        if (path == "/204") return headAlone(request, 204);
        if (path == "/empty") return response(request.stream, 200, "");
        if (path == "/404") return response(request.stream, 404, "none");
        return headers(request.stream, statusField(200)) + data(request.stream, "ab") +
               headers(request.stream, field("trailer", "t"), kEndHeaders | kEndStream);
    });
    for (const Strings& way : {Strings{}, Strings{"--blocking"}}) {
        Strings options = way;
        options.insert(options.end(), {"--repeat", "3"});
        expectAnswer(ask(server, options, "/204"), "");
        expectAnswer(ask(server, options, "/empty"), "");
        expectAnswer(ask(server, options, "/trailers"), "ababab");
        EXPECT_EQ(ask(server, way, "/404").code, kErrorStatus);
    }
    // One connection for each run, and nothing was cancelled.
    EXPECT_EQ(server.wire().connections(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_TRUE(server.wire().frames(i, kRstStream).empty()) << i;
    }
}

TEST(H2requestStandard, BlocksForBodiesOfAnySize) {
    const std::string body = binaryBytes(3000000);
    Http2Server server(answerAll(body));
    expectAnswer(ask(server, {"--blocking"}), body);
}

// ---- many requests

TEST(H2requestStandard, GoesOnWhenTheServerEndsConnections) {
    Http2Server server([](const Request& request) {
        return response(request.stream, 200, "ok") + goaway(request.stream, 0);
    });
    expectAnswer(ask(server, {"--repeat", "5"}), "okokokokok");
    EXPECT_EQ(server.wire().connections(), 5u);
}

TEST(H2requestStandard, SharesConnectionsAmongParallelRequests) {
    for (const char* most : {"", "8", "3", "1"}) {
        Http2Server server(answerAll());
        const size_t limit = *most == '\0' ? 8 : std::stoul(most);
        const size_t connections = (8 + limit - 1) / limit;
        Strings options = {"--repeat", "40", "--parallel", "8"};
        if (*most != '\0') options.insert(options.end(), {"--max-streams", most});
        const Ended ended = ask(server, options);
        EXPECT_EQ(ended.code, kAnswered);
        EXPECT_EQ(ended.errors, "");
        const std::string over =
            std::to_string(connections) + (connections == 1 ? " connection" : " connections");
        EXPECT_TRUE(ended.output.starts_with("requests  40 over " + over + " in ")) << ended.output;
        EXPECT_TRUE(contains(ended.output, "status 200: 40\nfailed    0\n")) << ended.output;
        EXPECT_EQ(server.wire().connections(), connections);
    }
}

TEST(H2requestStandard, HasAllParallelRequestsUnderWayAtOnce) {
    Http2Server server(Http2Server::Reply{});
    Process process(H2REQUEST_PROGRAM,
                    {"--standard", "--repeat", "32", "--parallel", "32", url(server.port())});
    ASSERT_TRUE(server.waitRequests(32));
    std::string answers;
    for (uint32_t i = 0; i < 32; ++i) answers += response(2 * i + 1, 200, "x");
    server.wire().send(0, answers);
    EXPECT_TRUE(contains(process.wait().output, "requests  32 over 1 connection "));
}

// ---- times

TEST(H2requestStandard, TellsWhatConnectingTook) {
    Http2Server server(overTls());
    const Ended ended =
        runStandard({"-k", "--timing", "--repeat", "2", url(server.port(), "/", true)});
    const Strings lines = linesOf(ended.errors);
    ASSERT_EQ(lines.size(), 2u) << ended.errors;
    const std::string ms = "[0-9]+[.][0-9][0-9][0-9] ms";
    const std::string rest = ", first byte " + ms + ", total " + ms + ", [0-9]+ bytes/s";
    EXPECT_THAT(lines[0], MatchesRegex("timing: connect " + ms + " .name look-up " + ms + ", TCP " +
                                       ms + ", TLS " + ms + "." + rest));
    EXPECT_THAT(lines[1], MatchesRegex("timing: connection reused" + rest));
}

TEST(H2requestStandard, JsonHasTheTimesAndRepeatedHeaders) {
    Http2Server server([](const Request& request) {
        return response(request.stream, 200, "",
                        field("a", "1") + field("b", "2") + field("a", "3"));
    });
    const Strings lines = linesOf(ask(server, {"--json", "--repeat", "2"}).output);
    ASSERT_EQ(lines.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const auto json = nlohmann::json::parse(lines[i]);
        EXPECT_EQ(json["headers"].dump(), R"({"a":["1","3"],"b":"2"})");
        const auto& timing = json["timing"];
        EXPECT_EQ(timing["reused"], i == 1);
        for (const char* name : {"connect_ms", "name_ms", "tcp_ms", "tls_ms"}) {
            EXPECT_EQ(timing[name].is_number(), i == 0) << name;
        }
        EXPECT_TRUE(timing["first_byte_ms"].is_number());
    }
}

// ---- frames

TEST(H2requestStandard, ShowsFramesBothWaysWithoutSecrets) {
    Http2Server server(overTls([](const Request& request) {
        return response(request.stream, 200, "body", field("set-cookie", "secret1"));
    }));
    const Ended ended = runStandard({"-k", "-v", "-H", "authorization: secret2", "-H",
                                     "x-header: shown", url(server.port(), "/path", true)});
    EXPECT_EQ(ended.code, kAnswered);
    EXPECT_EQ(ended.output, "body");
    EXPECT_FALSE(contains(ended.errors, "secret")) << ended.errors;
    for (const char* text :
         {"#1 > connection preface\n#1 > SETTINGS stream 0, ", "\n    ENABLE_PUSH: 0\n",
          "\n#1 > HEADERS stream 1, ", " END_STREAM END_HEADERS\n    :", "\n    :method: GET\n",
          "\n    :path: /path\n", "\n    authorization: ***\n    x-header: shown\n",
          "\n#1 < SETTINGS stream 0, 6 bytes\n    INITIAL_WINDOW_SIZE: 16777216\n",
          "\n#1 < WINDOW_UPDATE stream 0, 4 bytes: 16777216\n", "\n#1 < HEADERS stream 1, ",
          " END_HEADERS\n    :status: 200\n    set-cookie: ***\n",
          "#1 < DATA stream 1, 4 bytes END_STREAM\n"}) {
        EXPECT_TRUE(contains(ended.errors, text)) << text << "\nin\n" << ended.errors;
    }
}

// ---- failures: one line each, with what failed and what to try

void expectFailure(const Ended& ended, int code, const std::string& what,
                   const std::string& advice) {
    EXPECT_EQ(ended.code, code);
    EXPECT_EQ(linesOf(ended.errors).size(), 1u) << ended.errors;
    EXPECT_THAT(ended.errors, HasSubstr(what));
    EXPECT_THAT(ended.errors, HasSubstr(advice));
}

TEST(H2requestStandardFailure, OfTheAddress) {
    expectFailure(runStandard({"https://no-such-host.invalid/"}), kCannotConnect,
                  "cannot connect to no-such-host.invalid port 443 with TLS: cannot find host "
                  "no-such-host.invalid: ",
                  "; check the name; ");
    const RefusingPort refusing;
    for (const Strings& more : {Strings{}, Strings{"--repeat", "4", "--parallel", "4"}}) {
        Strings options = more;
        options.push_back(url(refusing.port()));
        expectFailure(runStandard(options), kCannotConnect,
                      "cannot connect to 127.0.0.1 port " + std::to_string(refusing.port()) +
                          ": cannot connect: Connection refused",
                      "nobody listens there");
    }
}

TEST(H2requestStandardFailure, OfTheCertificate) {
    Http2Server server(overTls());
    const std::string start = "the server's certificate is not accepted: ";
    expectFailure(runStandard({url(server.port(), "/", true)}), kCannotConnect,
                  start + "self-signed certificate",
                  "; trust its CA with --cacert FILE, or verify nothing with -k\n");
    const TempDir dir;
    const std::string ca = dir.write("ca.pem", sharedCertificate().certificate);
    expectFailure(
        runStandard({"--cacert", ca, url(server.port(), "/", true, "[::ffff:127.0.0.1]")}),
        kCannotConnect, start + "IP address mismatch",
        "; use the name that it is for, or verify nothing with -k\n");
    Http2Options options = overTls();
    options.server.certificate = makeExpiredCertificate();
    Http2Server expired(options);
    const std::string expiredCa = dir.write("expired.pem", options.server.certificate->certificate);
    expectFailure(runStandard({"--cacert", expiredCa, url(expired.port(), "/", true)}),
                  kCannotConnect, start + "certificate has expired",
                  "; have it renewed, or verify nothing with -k\n");
    expectAnswer(runStandard({"-k", url(expired.port(), "/", true)}), "ok");
    EXPECT_TRUE(server.requests().empty());
}

TEST(H2requestStandardFailure, OfFilesForTls) {
    Http2Server server(overTls());
    const TempDir dir;
    const std::string none = dir.path() + "/none.pem";
    const std::string good = dir.write("good.pem", sharedCertificate().combined());
    const std::string target = url(server.port(), "/", true);
    expectFailure(runStandard({"--cacert", none, target}), kCannotConnect,
                  "cannot load CA file " + none, "; check --cacert");
    expectFailure(runStandard({"-k", "--cert", none, target}), kCannotConnect,
                  "cannot load certificate " + none, "; check --cert");
    expectFailure(runStandard({"-k", "--cert", good, "--key", none, target}), kCannotConnect,
                  "cannot use key " + none, "; check --key and --cert");
    expectAnswer(runStandard({"-k", "--cert", good, target}), "ok");
}

TEST(H2requestStandardFailure, OfWhatTheServerSpeaks) {
    Http2Options options = overTls();
    options.server.alpn = false;
    Http2Server noAlpn(options);
    expectFailure(runStandard({"-k", url(noAlpn.port(), "/", true)}), kCannotConnect,
                  "the server does not offer HTTP/2", "; use a port that speaks HTTP/2 over TLS");
    Http2Server plain(answerAll());
    expectFailure(runStandard({"-k", url(plain.port(), "/", true)}), kCannotConnect,
                  "the server does not speak TLS", "; write http:// if");
    ServerOptions http1;
    http1.greeting = "HTTP/1.1 400 Bad Request\r\n\r\n";
    ScriptedServer old(http1);
    expectFailure(runStandard({url(old.port())}), kRequestFailed,
                  "the server does not speak HTTP/2 on this port (it does not start with SETTINGS)",
                  "; try https://, or another port\n");
}

TEST(H2requestStandardFailure, OfTime) {
    ScriptedServer mute;
    expectFailure(runStandard({"--connect-timeout", "0.2", "-k", url(mute.port(), "/", true)}),
                  kTimedOut, "no TLS handshake within the connect time-out",
                  "or allow more with --connect-timeout");
    Http2Server server(Http2Server::Reply{});
    expectFailure(ask(server, {"--max-time", "0.2"}), kTimedOut,
                  "no complete answer within 200 ms; nothing had come",
                  "; allow more with --timeout");
}

TEST(H2requestStandardFailure, OfAResetWithItsCode) {
    Http2Server server([](const Request& request) {
        return rstStream(request.stream, request.field(":path") == "/calm" ? 11 : 4711);
    });
    for (const Strings& way : {Strings{}, Strings{"--blocking"}}) {
        expectFailure(ask(server, way, "/calm"), kRequestFailed,
                      "request failed: the server reset the stream with ENHANCE_YOUR_CALM",
                      "; -v shows the frames");
        expectFailure(ask(server, way), kRequestFailed,
                      "request failed: the server reset the stream with error 4711",
                      "; -v shows the frames");
    }
}

TEST(H2requestStandardFailure, OfAGoAwayWithItsText) {
    Http2Server server([](const Request& request) {
        return request.field(":path") == "/processed"
                   ? goaway(request.stream, 11, "too\x1b[31m many") + rstStream(request.stream, 11)
                   : goaway(0, 2, "broken");
    });
    const std::string said = ", after GOAWAY with ENHANCE_YOUR_CALM \"too\\x1b[31m many\"";
    expectFailure(ask(server, {}, "/processed"), kRequestFailed,
                  "the server reset the stream with ENHANCE_YOUR_CALM" + said, "; -v shows");
    expectFailure(ask(server), kRequestFailed,
                  "request failed: the server is going away, after GOAWAY with INTERNAL_ERROR "
                  "\"broken\"",
                  "; -v shows the frames");
}

TEST(H2requestStandardFailure, OfTheConnection) {
    ServerOptions options;
    options.greeting = settings({});
    options.responder = [](size_t, const WireFrame& frame) {
        return frame.type == kHeaders ? headers(1, statusField(200)) + data(1, "part")
                                      : std::string();
    };
    ScriptedServer server(options);
    Process process(H2REQUEST_PROGRAM, {"--standard", url(server.port())});
    ASSERT_TRUE(process.waitOutput("part"));
    server.close(0);
    expectFailure(process.wait(), kConnectionLost,
                  "connection lost before the answer was complete: the server closed the "
                  "connection",
                  "; see the server's log");
}

}  // namespace
}  // namespace h2test
