// SPDX-License-Identifier: GPL-3.0-or-later
// What RestClient puts on the wire and reads back, checked byte for byte against
// real loopback HTTPS servers.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/rest/RestClient.h"
#include "host/GlobalConfig.h"
#include "support/RawCaptureServer.h"
#include "support/RecordingHttpsServer.h"
#include "RestTestHelpers.h"

namespace {

using MorvelTest::RawCaptureServer;
using MorvelTest::RecordedRequest;
using MorvelTest::RecordingHttpsServer;
using MorvelTest::Reply;
using Rest::RequestType;
using Rest::Response;
using Rest::RestClient;

const char kClosingOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

std::string HostHeader(int port) { return "127.0.0.1:" + std::to_string(port); }

class RestClientWire : public ::testing::Test {
protected:
    void SetUp() override { Plexum::GlobalConfig::Clear(); }
    void TearDown() override { Plexum::GlobalConfig::Clear(); }

    // A client that trusts the test certificate.
    static void Trust(RestClient& client) { client.SetCaInfo(MorvelTest::TestCertificate::Shared()->CertPath()); }
};

TEST_F(RestClientWire, DefaultGetSendsExactlyTheBaseHead) {
    RawCaptureServer server(kClosingOk);
    RestClient client;
    Trust(client);
    Response response = client.Get(server.Url("/redfish/v1"));
    ASSERT_EQ(response.curlCode, 0) << response.body;
    EXPECT_EQ(response.httpCode, 200);
    EXPECT_EQ(response.body, "ok");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0], "GET /redfish/v1 HTTP/1.1\r\n"
                                    "Host: " + HostHeader(server.Port()) + "\r\n"
                                    "User-Agent: KVRA_MORVEL\r\n"
                                    "Accept: */*\r\n"
                                    "\r\n");
}

TEST_F(RestClientWire, StoredHeadersGoOutInKeyOrderWithCredentialsAndUserAgent) {
    RawCaptureServer server(kClosingOk);
    RestClient client;
    Trust(client);
    client.SetHeader("OData-Version", "4.0");
    client.SetHeader("Content-Type", "application/json");
    client.SetHeader("Accept", "application/json");
    client.SetCredentials("user", "pw");
    client.SetUserAgent("probe/1.0");
    Response response = client.Get(server.Url("/x?y=1"));
    ASSERT_EQ(response.curlCode, 0) << response.body;
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0], "GET /x?y=1 HTTP/1.1\r\n"
                                    "Host: " + HostHeader(server.Port()) + "\r\n"
                                    "Authorization: Basic dXNlcjpwdw==\r\n"
                                    "User-Agent: probe/1.0\r\n"
                                    "Accept: application/json\r\n"
                                    "Content-Type: application/json\r\n"
                                    "OData-Version: 4.0\r\n"
                                    "\r\n");
}

TEST_F(RestClientWire, PostOfStringSendsItsBytesWithLength) {
    RawCaptureServer server(kClosingOk);
    RestClient client;
    Trust(client);
    client.SetHeader("Content-Type", "application/json");
    const std::string body = "{\"LANEnabled\": true}";
    Response response = client.Post(server.Url("/p"), body);
    ASSERT_EQ(response.curlCode, 0) << response.body;
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0], "POST /p HTTP/1.1\r\n"
                                    "Host: " + HostHeader(server.Port()) + "\r\n"
                                    "User-Agent: KVRA_MORVEL\r\n"
                                    "Accept: */*\r\n"
                                    "Content-Type: application/json\r\n"
                                    "Content-Length: 20\r\n"
                                    "\r\n"
                                    "{\"LANEnabled\": true}");
}

// An upload asks for 100-continue whatever its size, unless disabled.
TEST_F(RestClientWire, PatchOfStringIsAnUploadWithKnownLength) {
    RawCaptureServer server(kClosingOk);
    RestClient client;
    Trust(client);
    Response response = client.Patch(server.Url("/chassis"), std::string("{\"a\":1}"));
    ASSERT_EQ(response.curlCode, 0) << response.body;
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0], "PATCH /chassis HTTP/1.1\r\n"
                                    "Host: " + HostHeader(server.Port()) + "\r\n"
                                    "User-Agent: KVRA_MORVEL\r\n"
                                    "Accept: */*\r\n"
                                    "Content-Length: 7\r\n"
                                    "Expect: 100-continue\r\n"
                                    "\r\n"
                                    "{\"a\":1}");
}

TEST_F(RestClientWire, DisabledExpectAddsNothingToTheHead) {
    RawCaptureServer server(kClosingOk);
    RestClient client;
    Trust(client);
    client.SetDisableExpect(true);
    client.SetHeader("Z-Last", "z");
    Response response = client.Put(server.Url("/chassis"), std::string("{\"a\":1}"));
    ASSERT_EQ(response.curlCode, 0) << response.body;
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0], "PUT /chassis HTTP/1.1\r\n"
                                    "Host: " + HostHeader(server.Port()) + "\r\n"
                                    "User-Agent: KVRA_MORVEL\r\n"
                                    "Accept: */*\r\n"
                                    "Z-Last: z\r\n"
                                    "Content-Length: 7\r\n"
                                    "\r\n"
                                    "{\"a\":1}");
}

TEST_F(RestClientWire, HeaderLinesAreSplitAtTheFirstColonAndStripped) {
    RawCaptureServer server("HTTP/1.1 200 OK\r\n"
                            "Content-Type:  application/json\r\n"
                            "X-Time: 12:30:05\r\n"
                            "X-Dup: first\r\n"
                            "X-Dup: \t second \r\n"
                            "x-dup: lower\r\n"
                            "X-Empty:\r\n"
                            "Content-Length: 2\r\n"
                            "Connection: close\r\n"
                            "\r\n"
                            "{}");
    RestClient client;
    Trust(client);
    Response response = client.Get(server.Url("/h"));
    ASSERT_EQ(response.curlCode, 0) << response.body;
    const Rest::HeaderMap expected{{"HTTP/1.1 200 OK", "present"},   {"Content-Type", "application/json"},
                                   {"X-Time", "12:30:05"},           {"X-Dup", "second"},
                                   {"x-dup", "lower"},               {"X-Empty", ""},
                                   {"Content-Length", "2"},          {"Connection", "close"}};
    EXPECT_EQ(response.headers, expected);
    EXPECT_EQ(response.body, "{}");
}

TEST_F(RestClientWire, UsernameWithEmptyPasswordSendsLoneColon) {
    RecordingHttpsServer server;
    server.Script("/a", {Reply::Text(200, "ok")});
    RestClient client;
    Trust(client);
    client.SetCredentials("user", "");
    ASSERT_EQ(client.Get(server.Url("/a")).httpCode, 200);
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(server.Requests()[0].Header("Authorization"), "Basic dXNlcjo=");  // "user:"
}

TEST_F(RestClientWire, PasswordWithoutUsernameSendsNoAuthentication) {
    RecordingHttpsServer server;
    server.Script("/a", {Reply::Text(200, "ok")});
    RestClient client;
    Trust(client);
    client.SetCredentials("", "secret");
    ASSERT_EQ(client.Get(server.Url("/a")).httpCode, 200);
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_FALSE(server.Requests()[0].HasHeader("Authorization"));
}

TEST_F(RestClientWire, PasswordWithColonsAndAtIsSentVerbatim) {
    RecordingHttpsServer server;
    server.Script("/a", {Reply::Text(200, "ok")});
    RestClient client;
    Trust(client);
    client.SetCredentials("user", "p@ss:word");
    ASSERT_EQ(client.Get(server.Url("/a")).httpCode, 200);
    EXPECT_EQ(server.Requests().at(0).Header("Authorization"), "Basic dXNlcjpwQHNzOndvcmQ=");
}

TEST_F(RestClientWire, SettingsSurviveRequestsOnOneConnection) {
    RecordingHttpsServer server;
    server.Script("/a", {Reply::Text(200, "first"), Reply::Text(200, "second")});
    RestClient client;
    Trust(client);
    client.SetHeader("X-Token", "t1");
    client.SetCredentials("admin", "secret");
    Response one = client.Get(server.Url("/a"));
    Response two = client.Get(server.Url("/a"));
    EXPECT_EQ(one.body, "first");
    EXPECT_EQ(two.body, "second");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const RecordedRequest& request : requests) {
        EXPECT_EQ(request.Header("X-Token"), "t1");
        EXPECT_EQ(request.Header("Authorization"), "Basic YWRtaW46c2VjcmV0");
        EXPECT_EQ(request.Header("User-Agent"), "KVRA_MORVEL");
    }
    // The handle keeps its connection cache across the reset.
    EXPECT_EQ(requests[0].remotePort, requests[1].remotePort);
}

TEST_F(RestClientWire, HeadDoesNotLeaveNoBodyForTheNextGet) {
    RecordingHttpsServer server;
    server.Script("/r", {Reply::Text(200, "the body")});
    RestClient client;
    Trust(client);
    Response head = client.Head(server.Url("/r"));
    EXPECT_EQ(head.curlCode, 0);
    EXPECT_EQ(head.httpCode, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.headers.at("Content-Length"), "8");
    Response get = client.Get(server.Url("/r"));
    EXPECT_EQ(get.httpCode, 200);
    EXPECT_EQ(get.body, "the body");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[1].method, "GET");
}

TEST_F(RestClientWire, PatchDoesNotLeaveItsMethodOrUploadForTheNextGet) {
    RecordingHttpsServer server;
    server.Script("/r", {Reply::Text(200, "done")});
    RestClient client;
    Trust(client);
    EXPECT_EQ(client.Patch(server.Url("/r"), std::string("x=1")).httpCode, 200);
    EXPECT_EQ(client.Get(server.Url("/r")).httpCode, 200);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "PATCH");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].body, "");
    EXPECT_FALSE(requests[1].HasHeader("Content-Length"));
}

TEST_F(RestClientWire, EveryMethodSendsItsVerbAndBody) {
    RecordingHttpsServer server;
    server.SetDefaultReply(Reply::Text(200, "answer"));
    RestClient client;
    Trust(client);
    std::istringstream postStream("streamed post");
    std::istringstream putStream("streamed put");
    std::istringstream patchStream("streamed patch");
    std::vector<Response> responses;
    responses.push_back(client.Get(server.Url("/get")));
    responses.push_back(client.Post(server.Url("/post-string"), std::string("string post")));
    responses.push_back(client.Post(server.Url("/post-stream"), postStream));
    responses.push_back(client.Put(server.Url("/put-string"), std::string("string put")));
    responses.push_back(client.Put(server.Url("/put-stream"), putStream));
    responses.push_back(client.Patch(server.Url("/patch-string"), std::string("string patch")));
    responses.push_back(client.Patch(server.Url("/patch-stream"), patchStream));
    responses.push_back(client.Delete(server.Url("/delete")));
    responses.push_back(client.Options(server.Url("/options")));
    for (const Response& response : responses) {
        EXPECT_EQ(response.curlCode, 0) << response.body;
        EXPECT_EQ(response.httpCode, 200);
    }
    EXPECT_EQ(responses[0].body, "answer");
    EXPECT_EQ(responses[7].body, "answer");
    EXPECT_EQ(responses[8].body, "");  // OPTIONS asks for no body

    const std::vector<std::pair<std::string, std::string>> expected{
        {"GET", ""},        {"POST", "string post"},    {"POST", "streamed post"},
        {"PUT", "string put"}, {"PUT", "streamed put"},  {"PATCH", "string patch"},
        {"PATCH", "streamed patch"}, {"DELETE", ""},     {"OPTIONS", ""}};
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(requests[i].method, expected[i].first) << i;
        EXPECT_EQ(requests[i].body, expected[i].second) << i;
    }
    // A streamed POST gets its size through the upload option, which POST does not
    // use, so libcurl sends it chunked.
    EXPECT_EQ(requests[2].Header("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(requests[2].HasHeader("Content-Length"));
    EXPECT_EQ(requests[4].Header("Content-Length"), "12");
    EXPECT_EQ(requests[6].Header("Content-Length"), "14");
}

TEST_F(RestClientWire, StreamIsSentWholeFromItsStartWhateverItsState) {
    RecordingHttpsServer server;
    server.SetDefaultReply(Reply::Text(200, "ok"));
    RestClient client;
    Trust(client);
    std::istringstream stream("0123456789");
    char skipped[4];
    stream.read(skipped, 4);  // position 4
    EXPECT_EQ(client.Put(server.Url("/a"), stream).httpCode, 200);
    // Read to its end by the first upload (eof and fail set), then sent again whole.
    EXPECT_EQ(client.Post(server.Url("/b"), stream).httpCode, 200);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, "0123456789");
    EXPECT_EQ(requests[1].body, "0123456789");
}

TEST_F(RestClientWire, StreamedPostIsRewoundWhenARedirectRepeatsIt) {
    RecordingHttpsServer server;
    Reply moved = Reply::Text(307, "");
    moved.headers = {{"Location", "/target"}};
    server.Script("/start", {moved});
    server.Script("/target", {Reply::Text(201, "created")});
    RestClient client;
    Trust(client);
    client.SetFollowRedirects(true, 3);
    std::istringstream stream(std::string(40000, 'r') + "end");
    Response response = client.Post(server.Url("/start"), stream);
    ASSERT_EQ(response.curlCode, 0) << response.body;
    EXPECT_EQ(response.httpCode, 201);
    EXPECT_EQ(response.body, "created");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, "/target");
    EXPECT_EQ(requests[1].body, std::string(40000, 'r') + "end");
}

TEST_F(RestClientWire, RequestDispatchesEachTypeToItsOperation) {
    RecordingHttpsServer server;
    server.SetDefaultReply(Reply::Text(200, "fine"));
    RestClient client;
    Trust(client);
    const std::vector<std::pair<RequestType, std::string>> types{
        {RequestType::Get, "GET"},     {RequestType::Post, "POST"}, {RequestType::Put, "PUT"},
        {RequestType::Patch, "PATCH"}, {RequestType::Head, "HEAD"}, {RequestType::Options, "OPTIONS"}};
    for (const auto& type : types) {
        Response response = client.Request(type.first, server.Url("/d"), "payload");
        EXPECT_EQ(response.curlCode, 0) << type.second;
        EXPECT_EQ(response.httpCode, 200) << type.second;
    }
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), types.size());
    for (size_t i = 0; i < types.size(); ++i) {
        EXPECT_EQ(requests[i].method, types[i].second);
        const bool takesBody = i >= 1 && i <= 3;
        EXPECT_EQ(requests[i].body, takesBody ? "payload" : "") << types[i].second;
    }
}

TEST_F(RestClientWire, RequestWithDeleteOrUnknownTypeMakesNoTraffic) {
    RecordingHttpsServer server;
    server.SetDefaultReply(Reply::Text(200, "fine"));
    RestClient client;
    Trust(client);
    for (RequestType type : {RequestType::Delete, static_cast<RequestType>(7), static_cast<RequestType>(-1)}) {
        Response response = client.Request(type, server.Url("/d"), "payload");
        EXPECT_EQ(response.curlCode, -1);
        EXPECT_EQ(response.httpCode, -1);
        EXPECT_EQ(response.body, "unknown request type");
        EXPECT_TRUE(response.headers.empty());
        EXPECT_TRUE(response.cookies.empty());
    }
    EXPECT_EQ(server.RequestCount(), 0u);
    // The handle was not touched: a later request works as usual.
    EXPECT_EQ(client.Get(server.Url("/d")).body, "fine");
}

TEST_F(RestClientWire, HeaderMapOperations) {
    RestClient client;
    EXPECT_TRUE(client.GetHeaders().empty());
    std::string& stored = client.SetHeader("A", "1");
    EXPECT_EQ(stored, "1");
    stored = "changed through the reference";
    EXPECT_EQ(client.GetHeaders().at("A"), "changed through the reference");
    client.SetHeader("A", "2");  // overwrites
    client.SetHeader("B", "3");
    EXPECT_EQ(client.GetHeaders(), (Rest::HeaderMap{{"A", "2"}, {"B", "3"}}));
    client.SetHeaders(client.GetHeaders());  // self-assignment keeps the map
    EXPECT_EQ(client.GetHeaders(), (Rest::HeaderMap{{"A", "2"}, {"B", "3"}}));
    client.SetHeaders({{"C", "4"}});  // replaces the whole map
    EXPECT_EQ(client.GetHeaders(), (Rest::HeaderMap{{"C", "4"}}));
    Rest::HeaderMap copy = client.GetHeaders();
    copy["D"] = "5";
    EXPECT_EQ(copy.size(), 2u);
    EXPECT_EQ(client.GetHeaders().size(), 1u);  // GetHeaders hands out a copy
}

TEST_F(RestClientWire, ExpectContinueIsSentForLargeUploadsUnlessDisabled) {
    RecordingHttpsServer server;
    server.SetDefaultReply(Reply::Text(200, "ok"));
    const std::string big(size_t{2} * 1024 * 1024, 'e');
    {
        RestClient client;
        Trust(client);
        EXPECT_EQ(client.Put(server.Url("/big"), big).httpCode, 200);
    }
    {
        RestClient client;
        Trust(client);
        client.SetDisableExpect(true);
        EXPECT_EQ(client.Put(server.Url("/big"), big).httpCode, 200);
    }
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("Expect"), "100-continue");
    EXPECT_EQ(requests[0].body.size(), big.size());
    EXPECT_FALSE(requests[1].HasHeader("Expect"));
    EXPECT_EQ(requests[1].body, big);
}

TEST_F(RestClientWire, GzipIsAskedForAndDecoded) {
    RecordingHttpsServer server;
    const std::string text = "{\"Oem\": {\"Qarvon\": {\"LANEnabled\": true}}} " + std::string(3000, 'z');
    Reply packed = Reply::Text(200, RestTest::Gzip(text), "application/octet-stream");
    packed.headers = {{"Content-Encoding", "gzip"}};
    server.Script("/z", {packed});
    RestClient client;
    Trust(client);
    Response plain = client.Get(server.Url("/z"));
    EXPECT_EQ(plain.body, RestTest::Gzip(text));  // not asked for: the bytes as they came
    EXPECT_EQ(client.EnableGzip(), 0);
    Response decoded = client.Get(server.Url("/z"));
    EXPECT_EQ(decoded.curlCode, 0);
    EXPECT_EQ(decoded.body, text);
    EXPECT_EQ(decoded.headers.at("Content-Encoding"), "gzip");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].HasHeader("Accept-Encoding"));
    EXPECT_EQ(requests[1].Header("Accept-Encoding"), "gzip");
}

TEST_F(RestClientWire, CookiesAreReportedAndSentBack) {
    RecordingHttpsServer server;
    Reply setting = Reply::Text(200, "welcome");
    setting.headers = {{"Set-Cookie", "sid=abc123; Path=/"}};
    server.Script("/login", {setting});
    server.Script("/next", {Reply::Text(200, "again")});
    RestClient client;
    Trust(client);
    Response login = client.Get(server.Url("/login"));
    ASSERT_EQ(login.curlCode, 0);
    EXPECT_EQ(login.cookies, (std::vector<std::string>{"127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tabc123"}));
    EXPECT_EQ(login.headers.at("Set-Cookie"), "sid=abc123; Path=/");
    Response next = client.Get(server.Url("/next"));
    EXPECT_EQ(next.cookies, login.cookies);  // the store outlives the reset
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].HasHeader("Cookie"));
    EXPECT_EQ(requests[1].Header("Cookie"), "sid=abc123");
}

TEST_F(RestClientWire, CookieListIsLoadedIntoTheRequest) {
    RecordingHttpsServer server;
    server.Script("/c", {Reply::Text(200, "ok")});
    RestClient client;
    Trust(client);
    client.SetCookieList("127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\txyz");
    Response response = client.Get(server.Url("/c"));
    EXPECT_EQ(response.httpCode, 200);
    EXPECT_EQ(response.cookies, (std::vector<std::string>{"127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\txyz"}));
    EXPECT_EQ(server.Requests().at(0).Header("Cookie"), "session=xyz");
}

TEST_F(RestClientWire, NoCookiesGiveAnEmptyList) {
    RecordingHttpsServer server;
    server.Script("/c", {Reply::Text(200, "ok")});
    RestClient client;
    Trust(client);
    Response response = client.Get(server.Url("/c"));
    EXPECT_EQ(response.httpCode, 200);
    EXPECT_TRUE(response.cookies.empty());
}

TEST_F(RestClientWire, Ipv6LoopbackLiteral) {
    RecordingHttpsServer::Options options;
    options.ipv6 = true;
    RecordingHttpsServer server(options);
    server.Script("/six", {Reply::Text(200, "over ::1")});
    RestClient client;
    Trust(client);
    Response response = client.Get(server.Url("/six"));
    ASSERT_EQ(response.curlCode, 0) << response.body;
    EXPECT_EQ(response.body, "over ::1");
    EXPECT_EQ(server.Requests().at(0).Header("Host"), "[::1]:" + std::to_string(server.Port()));
}

}  // namespace
