// A GeoClue agent for the tests, standing in for the desktop's (GNOME Shell
// and the like): GeoClue answers no client of a user until an agent of that
// user has registered, and holds every client to the agent's level.
//
//   geoclue_agent [--level N] [--name AGENT_ID]
//
// --level is the most precise accuracy level the user allows (GeoClue's
// numbering: 0 none, that is location services off, 4 city, 8 exact; 8
// unless told). --name is the desktop id the agent registers under, which
// GeoClue's configuration must whitelist. The bus is the system bus
// (DBUS_SYSTEM_BUS_ADDRESS). "registered" goes to stdout each time GeoClue
// has taken the agent, also after GeoClue restarted.
//
// GeoClue asks an agent about single apps (AuthorizeApp, the desktop's
// prompt) only for sandboxed ones, which a test's process is not; the agent
// answers it all the same, with the level.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kService = "org.freedesktop.GeoClue2";
constexpr const char* kAgentPath = "/org/freedesktop/GeoClue2/Agent";

std::uint32_t gLevel = 8;
std::string gName = "murro-test-agent";

int authorizeApp(sd_bus_message* m, void*, sd_bus_error*) {
  const char* desktopId = nullptr;
  std::uint32_t requested = 0;
  const int r = sd_bus_message_read(m, "su", &desktopId, &requested);
  if (r < 0) return r;
  const std::uint32_t granted = requested < gLevel ? requested : gLevel;
  std::printf("AuthorizeApp(%s, %u) -> %u\n", desktopId, requested, granted);
  std::fflush(stdout);
  return sd_bus_reply_method_return(m, "bu", granted > 0 ? 1 : 0, granted);
}

int maxAccuracyLevel(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "u", gLevel);
}

const sd_bus_vtable kAgentVtable[] = {
    SD_BUS_VTABLE_START(0), SD_BUS_METHOD("AuthorizeApp", "su", "bu", authorizeApp, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("MaxAccuracyLevel", "u", maxAccuracyLevel, 0, SD_BUS_VTABLE_PROPERTY_CONST), SD_BUS_VTABLE_END};

int onAddAgent(sd_bus_message* m, void*, sd_bus_error*) {
  if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
    // Not whitelisted, or GeoClue went away meanwhile: the next owner of its
    // name is asked again.
    std::printf("AddAgent failed: %s: %s\n", e->name, e->message);
  } else {
    std::printf("registered\n");
  }
  std::fflush(stdout);
  return 0;
}

// GeoClue calls back (for the agent's properties) before it answers, so the
// call must not block the loop that would answer it.
int registerAgent(sd_bus* bus) {
  return sd_bus_call_method_async(bus, nullptr, kService, "/org/freedesktop/GeoClue2/Manager",
                                  "org.freedesktop.GeoClue2.Manager", "AddAgent", onAddAgent, nullptr, "s",
                                  gName.c_str());
}

// A restarted GeoClue has forgotten its agents.
int onOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
  if (std::strcmp(name, kService) == 0 && newOwner && *newOwner) registerAgent(static_cast<sd_bus*>(userdata));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "geoclue_agent: %s needs a value\n", arg.c_str());
      return 2;
    }
    const char* value = argv[++i];
    if (arg == "--level") {
      gLevel = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
    } else if (arg == "--name") {
      gName = value;
    } else {
      std::fprintf(stderr, "geoclue_agent: unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  sd_bus* bus = nullptr;
  int r = sd_bus_open_system(&bus);
  if (r >= 0)
    r = sd_bus_add_object_vtable(bus, nullptr, kAgentPath, "org.freedesktop.GeoClue2.Agent", kAgentVtable, nullptr);
  if (r >= 0) {
    r = sd_bus_add_match(bus, nullptr,
                         "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                         "member='NameOwnerChanged',arg0='org.freedesktop.GeoClue2'",
                         onOwnerChanged, bus);
  }
  if (r >= 0) r = registerAgent(bus);
  if (r < 0) {
    std::fprintf(stderr, "geoclue_agent: %s\n", std::strerror(-r));
    return 1;
  }
  for (;;) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) break;  // the bus went away: so does the agent
    if (r > 0) continue;
    sd_bus_wait(bus, UINT64_MAX);
  }
  sd_bus_flush_close_unref(bus);
  return 0;
}
