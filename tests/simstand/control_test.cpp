// The stand-in's control channel: line commands over the control port, the user's moves, dumps and maps.
#include <cairo.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>

#include "control.h"
#include "harness.h"
#include "map.h"
#include "support/test_support.h"

namespace qor::test {
namespace {

// Sends lines to the control port and reads one reply line per command.
class ControlLink {
 public:
  explicit ControlLink(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~ControlLink() { ::close(fd_); }
  bool connected() const { return connected_; }
  std::string ask(const std::string& line) {
    const std::string out = line + "\n";
    ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
    while (buffer_.find('\n') == std::string::npos) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 3000) != 1) return "(no reply)";
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return "(closed)";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    const auto end = buffer_.find('\n');
    std::string reply = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    return reply;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

class ControlTest : public SimStandTest {};

TEST_F(ControlTest, CommandsOverThePortAnswerOneLineEach) {
  startServer();
  ControlLink link(server->controlPort());
  ASSERT_TRUE(link.connected());
  struct Row {
    const char* line;
    const char* replyStart;
  };
  const Row rows[] = {
      {"pause", "ok"},
      {"resume", "ok"},
      {"path 20 51.48 -0.45 364", "ok"},
      {"path 20 51.48 -0.45", "error: path <speedKt>"},
      {"path 20 51.48 -0.45 364 51.49", "error: path <speedKt>"},
      {"path 20 51.48 -0.45 high", "error: bad point"},
      {"path 0 51.48 -0.45 364", "error: speed must be above 0"},
      {"attitude -2.5 10 -12", "ok"},
      {"attitude -2.5 10", "error: attitude <pitchDeg>"},
      {"attitude up 10 0", "error: not a number: up"},
      {"teleport 51.47 -0.4543 5364 270", "ok"},  // ends the path
      {"teleport 91 0", "error: latitude or longitude out of range"},
      {"teleport north 0", "error: not a number: north"},
      {"fail Some Title With Spaces", "ok"},
      {"fail", "error: fail <title>"},
      {"exception 22 17 1", "ok"},
      {"exception x", "error: not a number: x"},
      {"remove 7", "error: no AI object 7"},  // the user is no AI object
      {"remove", "error: remove <objectId>"},
      {"remove 99 100", "error: remove <objectId>"},
      {"move 99 51.47 -0.45 2000", "error: no AI object 99"},
      {"move 99 51.47 -0.45", "error: move <objectId>"},
      {"move 99 91 -0.45 2000", "error: latitude or longitude out of range"},
      {"rename 7 G-TEST", "ok"},
      {"rename 99 G-TEST", "error: no object 99"},
      {"rename G-TEST", "error: rename <objectId>"},
      {"inject 0c000000 06000000 63000000", "ok"},
      {"inject 0c0000000600000063", "error: a record has 12 to"},
      {"inject 0c000000 06000000 630000", "error: a record has 12 to"},
      {"inject 0c000000 06000000 6300000", "error: inject <hex>"},
      {"inject 0c000000 06000000 630000zz", "error: not hex: zz"},
      {"inject", "error: inject <hex>"},
      {"load", "error: load <flight file>"},
      {"warp 9", "error: unknown command 'warp'"},
      {"dump", "{"},
      {"events", "{\"events\":[],\"lost\":0,\"next\":0}"},
      {"events 3", "{\"events\":[],\"lost\":0,\"next\":0}"},
      {"events -1", "error: events [<from>]"},
      {"events 1 2", "error: events [<from>]"},
      {"writes", "{}"},
      {"writes 3", "error: writes"},
  };
  for (const Row& row : rows) {
    const std::string reply = link.ask(row.line);
    EXPECT_EQ(reply.rfind(row.replyStart, 0), 0u) << row.line << " -> " << reply;
  }
  const auto world = dump();
  EXPECT_DOUBLE_EQ(world["user"]["latitude"].get<double>(), 51.47);
  EXPECT_FALSE(world["user"]["onGround"].get<bool>());  // 5000 ft above the ground
  EXPECT_EQ(world["failingTitles"].back(), "Some Title With Spaces");
  EXPECT_EQ(world["user"]["atcId"], "G-TEST");
  EXPECT_DOUBLE_EQ(world["user"]["pitchDeg"].get<double>(), -2.5);
  EXPECT_DOUBLE_EQ(world["user"]["verticalSpeedFps"].get<double>(), -12.0);
}

TEST_F(ControlTest, RaisedExceptionReachesTheClient) {
  startServer();
  ASSERT_TRUE(client.open());
  EXPECT_EQ(server->command("exception 11 42 3"), "ok");
  ASSERT_TRUE(client.waitFor([](const Received& r) { return r.isException(SIMCONNECT_EXCEPTION_TOO_MANY_OBJECTS); }));
  const auto e = client.match.as<SIMCONNECT_RECV_EXCEPTION>();
  EXPECT_EQ(e.dwSendID, 42u);
  EXPECT_EQ(e.dwIndex, 3u);
}

TEST_F(ControlTest, TeleportAndPathMoveTheUserThatRequestsSee) {
  startServer();
  ASSERT_TRUE(client.open());
  ASSERT_GE(SimConnect_AddToDataDefinition(client.handle, 403, "Plane Latitude", "degree"), 0);
  ASSERT_GE(SimConnect_AddToDataDefinition(client.handle, 403, "Plane Longitude", "degree"), 0);
  ASSERT_GE(SimConnect_AddToDataDefinition(client.handle, 403, "Ground Velocity", "knots"), 0);
  ASSERT_GE(SimConnect_AddToDataDefinition(client.handle, 403, "SIM ON GROUND", "Bool", SIMCONNECT_DATATYPE_INT64), 0);
  auto ask = [&](DWORD requestId) {
    EXPECT_GE(SimConnect_RequestDataOnSimObject(client.handle, requestId, 403, 0, SIMCONNECT_PERIOD_ONCE), 0);
    EXPECT_TRUE(client.waitFor([&](const Received& r) { return r.isData(requestId); }));
    return client.match;
  };
  EXPECT_EQ(server->command("teleport 48.3538 11.7861"), "ok");
  auto r = ask(1);
  EXPECT_DOUBLE_EQ(r.field<double>(0), 48.3538);
  EXPECT_EQ(r.field<std::int64_t>(24), 1);
  EXPECT_EQ(server->command("teleport 48.3538 11.7861 9000"), "ok");
  EXPECT_EQ(ask(2).field<std::int64_t>(24), 0);

  // 0.01 degree of latitude (0.6 nm) at 1800 kt: 1.2 s of simulator time, 0.12 s of real time at 10 x.
  EXPECT_EQ(server->command("teleport 48.35 11.78"), "ok");
  EXPECT_EQ(server->command("path 1800 48.355 11.78 364 48.36 11.78 364"), "ok");
  r = ask(3);
  EXPECT_DOUBLE_EQ(r.field<double>(16), 1800.0);
  const auto end = std::chrono::steady_clock::now() + 3s;
  double lat = 0;
  while (std::chrono::steady_clock::now() < end) {
    r = ask(4);
    lat = r.field<double>(0);
    if (r.field<double>(16) == 0.0) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NEAR(lat, 48.36, 1e-9);
  EXPECT_NEAR(r.field<double>(8), 11.78, 1e-9);
  EXPECT_NEAR(dump()["user"]["headingDeg"].get<double>(), 0.0, 1e-6);
}

class DumpFileTest : public TempDirTest {};

TEST_F(DumpFileTest, DumpWritesTheWorldAndTheMapDrawsItsObjects) {
  simstand::World world(simstand::gf_parseScenario(gf_testScenario()));
  const auto id = world.connect();
  std::vector<std::byte> frame;
  SimFrameWriter(frame, SimCall::Open, 1).str("Tarvelon").u32(0).finish();
  world.receive(id, frame);
  // One object due north of the user, in the air.
  frame.clear();
  SimFrameWriter(frame, SimCall::AICreateNonATCAircraft, 2)
      .str("Airliner A")
      .str("DLH4AB")
      .f64(50.0455 + 0.05)
      .f64(8.5636)
      .f64(3364)
      .f64(0)
      .f64(0)
      .f64(0)
      .u32(0)
      .u32(160)
      .u32(104)
      .finish();
  world.receive(id, frame);
  ASSERT_EQ(world.aiObjects().size(), 1u);

  EXPECT_EQ(simstand::gf_controlCommand(world, "dump world.json"), "ok");
  const auto dumped = nlohmann::json::parse(readFile(dir() / "world.json"));
  EXPECT_FALSE(std::filesystem::exists(dir() / "world.json.tmp"));
  ASSERT_EQ(dumped["aiObjects"].size(), 1u);
  EXPECT_EQ(dumped["aiObjects"][0]["atcId"], "DLH4AB");
  EXPECT_DOUBLE_EQ(dumped["aiObjects"][0]["altAboveGroundFt"].get<double>(), 3000.0);

  simstand::gf_drawMap(dumped, dir() / "map.png", simstand::MapOptions{0, 400});
  cairo_surface_t* png = cairo_image_surface_create_from_png((dir() / "map.png").c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(png), 400);
  // The object's dot sits straight above the centre; the fitted radius puts it at 1/1.1 of the map radius.
  const int stride = cairo_image_surface_get_stride(png);
  const auto* pixels = cairo_image_surface_get_data(png);
  const double radiusPx = 200 - 40;
  const int y = static_cast<int>(std::lround(200 - radiusPx / 1.1));
  std::uint32_t dot = 0, corner = 0;
  std::memcpy(&dot, pixels + y * stride + 200 * 4, 4);
  std::memcpy(&corner, pixels + 390 * stride + 5 * 4, 4);
  EXPECT_NE(dot & 0xFFFFFF, corner & 0xFFFFFF);
  cairo_surface_destroy(png);

  EXPECT_THROW(simstand::gf_drawMap(nlohmann::json::object(), dir() / "none.png", {}), std::runtime_error);
}

}  // namespace
}  // namespace qor::test
