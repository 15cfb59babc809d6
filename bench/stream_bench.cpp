// Serialization throughput of a typical game message, an instance with a
// dozen members of mixed types, and the rate at which packets are built and
// queued for sending.
//
// Prints MB/s and values/s for writing and for reading the tagged form back,
// and packets per second for building a packet (a script object, and a
// five-byte one) and queuing it.
//
// Usage: bench_stream [seconds per phase, default 2]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "net/packet_queue.h"
#include "object/class_directory.h"
#include "script/binding/binding.h"
#include "stream/packet.h"
#include "stream/resource.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const MESSAGE_CLASS =
    "class Message {\n"
    "  id = 1234; hp = 87; mana = 12; level = 7; x = 0.5; y = -3.25; speed = 1.75;\n"
    "  name = \"Grimbold\"; title = \"of the hills\"; alive = true; flags = [1, 2, 3]; tags = null;\n"
    "  function Hit() {}\n"
    "}\n"
    "return Message;";

SquirrelObject& MessageClass() {
  static SquirrelObject messageClass;
  return messageClass;
}

// The ids the message class goes by, as the class registry would record them.
constexpr int MESSAGE_CLASS_ID = 5;
constexpr int MESSAGE_SUBTYPE_ID = 2;

SquirrelObject FindClass(int classId, int subtypeId) {
  return classId == MESSAGE_CLASS_ID && subtypeId == MESSAGE_SUBTYPE_ID ? MessageClass() : SquirrelObject();
}

bool IsMessage(const SquirrelObject& value) {
  return value.SameHandle(MessageClass()) || ClassOfInstance(value).SameHandle(MessageClass());
}
int MessageClassId(const SquirrelObject& value) { return IsMessage(value) ? MESSAGE_CLASS_ID : -1; }
int MessageSubtypeId(const SquirrelObject& value) { return IsMessage(value) ? MESSAGE_SUBTYPE_ID : -1; }

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

struct Loader : ResourceLoader {
  Loader(const std::uint8_t* data, std::uint32_t size) { SetData(data, size); }
};

// Values in one message: the instance, its twelve fields and the three
// array elements.
constexpr double VALUES_PER_MESSAGE = 16.0;

void Report(const char* what, long messages, std::uint32_t bytesEach, double seconds) {
  std::printf("%-12s %8.1f MB/s %12.0f values/s %10.0f messages/s\n", what,
              static_cast<double>(messages) * bytesEach / seconds / 1e6,
              static_cast<double>(messages) * VALUES_PER_MESSAGE / seconds, static_cast<double>(messages) / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const double phase = argc > 1 ? std::atof(argv[1]) : 2.0;
  if (!ScriptVM::Init()) return 1;
  MessageClass() = ScriptVM::RunScript(ScriptVM::CompileBuffer(MESSAGE_CLASS, "bench.nut"));
  ClassDirectory directory = GetClassDirectory();
  directory.classById = &FindClass;
  directory.classIdOf = &MessageClassId;
  directory.subtypeIdOf = &MessageSubtypeId;
  SetClassDirectory(directory);
  const SquirrelObject message = ScriptVM::CreateInstance(MessageClass());

  ResourceSaver saver;
  long written = 0;
  const auto writeStart = Clock::now();
  while (Seconds(writeStart) < phase) {
    for (int i = 0; i < 1000; ++i, ++written) {
      saver.Rewind();
      saver.WriteTaggedValue(message);
    }
  }
  const std::uint32_t size = saver.DataSize();
  Report("serialize", written, size, Seconds(writeStart));

  long read = 0;
  const auto readStart = Clock::now();
  while (Seconds(readStart) < phase) {
    for (int i = 0; i < 1000; ++i, ++read) {
      Loader loader(saver.Data(), size);
      loader.ReadTaggedValue();
    }
    sq_collectgarbage(ScriptVM::GetVMPtr());
  }
  Report("deserialize", read, size, Seconds(readStart));

  long packets = 0;
  const auto packetStart = Clock::now();
  while (Seconds(packetStart) < phase) {
    for (int i = 0; i < 1000; ++i, ++packets) {
      Packet packet(26, DEFAULT_SAVER_CAPACITY);
      packet.WriteTaggedValue(message);
      packet.Send(7);
    }
    PacketQueue::FreeAll();
  }
  std::printf("packets      %8.0f built and queued/s (%u-byte script-object packets)\n",
              static_cast<double>(packets) / Seconds(packetStart), size + 3);

  long small = 0;
  const auto smallStart = Clock::now();
  while (Seconds(smallStart) < phase) {
    for (int i = 0; i < 1000; ++i, ++small) {
      Packet packet(13, DEFAULT_SAVER_CAPACITY);
      packet.WriteU16(5);
      packet.Send(7);
    }
    PacketQueue::FreeAll();
  }
  std::printf("packets      %8.0f built and queued/s (5-byte packets)\n",
              static_cast<double>(small) / Seconds(smallStart));
  return 0;
}
