/*
 * Runs commands through a CommandTable and checks what comes back: the exact Spanish failure
 * texts, the thread each part runs on, and how large arguments and answers travel, either inside
 * the JSON or as a raw body beside it. Small commands registered by the fixture stand next to the
 * real storage commands on a temp folder, so argument decoding can be tested apart from storage.
 * Calls answer through a callback, which the helpers turn into futures; commands bound to the main
 * loop finish only while the test turns the default main context. Two further groups test durable
 * file writes and the decoding of print paper sizes without a table.
 */
#include "commands/commands.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/print_commands.hpp"
#include "app/storage_commands.hpp"
#include "platform/files.hpp"
#include "storage/data_file_store.hpp"
#include "support/temp_folder.hpp"

namespace merkabo {
namespace {

// The command-line form: arguments and answer are both JSON text. It blocks without turning the
// main context, so it suits commands that run on a worker; one on the main loop would leave it
// waiting, and callWithBody() is there for those.
Result<std::string> call(CommandTable& table, std::string_view name, std::string_view args) {
  std::promise<Result<std::string>> promise;
  auto future = promise.get_future();
  table.invoke(name, std::string(args),
               [&promise](Result<std::string> result) { promise.set_value(std::move(result)); });
  return future.get();
}

// A call with a raw body, run to its end; the default main context is turned
// meanwhile (for commands that run on the main loop).
Result<Reply> callWithBody(CommandTable& table, std::string_view name, std::string_view args, BodySource body) {
  std::promise<Result<Reply>> promise;
  auto future = promise.get_future();
  table.call(name, std::string(args), std::move(body),
             [&promise](Result<Reply> result) { promise.set_value(std::move(result)); });
  // Each round waits at most 1 ms and then runs one iteration that may not block (FALSE), so the
  // future is looked at again even when the loop has nothing to do.
  while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    g_main_context_iteration(nullptr, FALSE);
  }
  return future.get();
}

// The bytes are held by shared ownership, so they outlive the caller's string however late a
// worker reads them.
BodySource bodyOf(std::string bytes) {
  return BodySource::of(std::make_shared<const std::string>(std::move(bytes)));
}

// Starts a call; the future holds its outcome.
std::future<Result<std::string>> start(CommandTable& table, std::string_view name, std::string args) {
  // On the heap and shared with the callback, because this function returns before the answer
  // comes; a promise on the stack would be gone by then.
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto future = promise->get_future();
  table.invoke(name, std::move(args), [promise](Result<std::string> result) { promise->set_value(std::move(result)); });
  return future;
}

// Storage commands plus a few probes, each made to show one thing: a throw, an optional number, a
// byte list, a bulk argument on the main loop and a streamed one.
class CommandLayer : public ::testing::Test {
 protected:
  CommandLayer() : store_(temp_.path()) {
    addStorageCommands(table_, store_);
    // Throws without ever calling its completion, so the caller gets an answer only if the table
    // turns the exception into a failure.
    table_.add({"explode", RunOn::Worker, [](const CommandArgs&, Completion) { throw std::runtime_error("boom"); }});
    table_.add({"port", RunOn::Worker, [](const CommandArgs& args, Completion done) {
                  // Two layers: a failure when the value is no integer in the range, and an empty
                  // optional when it is absent or null, which then becomes 5000.
                  auto port = args.optionalInteger("port", 0, 65535);
                  if (!port) return done(port.failure());
                  done(std::to_string(port->value_or(5000)));
                }});
    table_.add({"bytes", RunOn::Worker, [](const CommandArgs& args, Completion done) {
                  auto data = args.bytes("data");
                  if (!data) return done(data.failure());
                  done(std::to_string(data->size()));
                }});
    // Bulk bytes on the main loop: answers their count and first byte, and
    // where its arguments were read.
    table_.add({"main_bytes", RunOn::MainLoop,
                [this](const CommandArgs& args, Completion done) {
                  // Written on the thread that runs the command. Tests compare it with their own
                  // thread id to tell where the command ran, or whether it ran at all.
                  ran_on_ = std::this_thread::get_id();
                  auto data = args.bulk("data", BulkKind::Bytes);
                  if (!data) return done(data.failure());
                  // Read after the data, so a call that lacks both is refused for «data».
                  auto name = args.string("name");
                  if (!name) return done(name.failure());
                  // The cast keeps a first byte of 0xff at 255; as a signed char it would print
                  // -1, which is the mark for empty data.
                  done(*name + ":" + std::to_string((*data)->size()) + ":" +
                       std::to_string((*data)->empty() ? -1 : static_cast<unsigned char>((**data)[0])));
                },
                "data", BulkKind::Bytes});
    // A body that streams: on the main loop it is not read yet; the command
    // reads it later, on a worker, piece by piece, and answers the pieces'
    // sizes.
    table_.add({"main_stream", RunOn::MainLoop,
                [this](const CommandArgs& args, Completion done) {
                  ran_on_ = std::this_thread::get_id();
                  // Gives a source to read from, not the bytes, so nothing has been read when the
                  // handler goes on.
                  auto data = args.bulkSource("data", BulkKind::Bytes);
                  if (!data) return done(data.failure());
                  // The source is moved and `done` copied into the task, because the handler
                  // returns at once and `args` is only a reference that must not be used
                  // afterwards.
                  table_.runOnWorker([data = std::move(*data), done] {
                    std::string pieces;
                    // The sink is called once per piece. A failure it returns ends the reading and
                    // becomes the result of read(), so the sizes gathered so far are dropped.
                    auto read = data.read([&pieces](std::string_view piece) -> Result<void> {
                      pieces += std::to_string(piece.size()) + ",";
                      if (piece.find('!') != std::string_view::npos) return fail("pieza rechazada");
                      return {};
                    });
                    if (!read) return done(read.failure());
                    done(pieces);
                  });
                },
                "data", BulkKind::Bytes, false, true});
  }

  // A default id stands for no thread, so it means that neither main-loop probe has run yet.
  std::thread::id ran_on_;

  // Declared before the store and the table, so the folder is the last of the three to go.
  testing::TempFolder temp_;
  storage::DataFileStore store_;
  CommandTable table_;
};

// The texts are compared in full because they are what the caller gets to see. Command and
// argument names are case-sensitive: READ_DB is unknown, and «appkey» does not count as «appKey».
TEST_F(CommandLayer, RefusesCallsItCannotRunWithItsOwnTexts) {
  struct Case {
    const char* name;
    const char* args;
    const char* failure;
  };
  const Case cases[] = {
      {"nope", "{}", "Comando desconocido: nope"},
      {"Read_db", R"({"appKey":"x"})", "Comando desconocido: Read_db"},
      {"READ_DB", R"({"appKey":"x"})", "Comando desconocido: READ_DB"},
      {"read_db", "{}", "Falta el argumento «appKey» del comando read_db"},
      {"read_db", R"({"appkey":"x"})", "Falta el argumento «appKey» del comando read_db"},
      {"read_db", R"({"appKey":7})", "El argumento «appKey» del comando read_db debe ser un texto"},
      {"read_db", R"({"appKey":null})", "El argumento «appKey» del comando read_db debe ser un texto"},
      {"write_db", R"({"appKey":"x"})", "Falta el argumento «data» del comando write_db"},
      {"write_db", R"({"appKey":"x","data":{}})", "El argumento «data» del comando write_db debe ser un texto"},
      {"write_db_if_revision", R"({"appKey":"x","data":"{}"})",
       "Falta el argumento «baseRevision» del comando write_db_if_revision"},
      {"read_db", "[]", "Los argumentos del comando read_db deben ser un objeto JSON"},
      {"read_db", "{",
       "Los argumentos del comando read_db no son JSON válido: JSON no válido en la línea 1, "
       "columna 2: falta el nombre de un miembro del objeto"},
      {"read_db", R"({"appKey":"x\udc00"})",
       "Los argumentos del comando read_db no son JSON válido: JSON no válido en la línea 1, columna 13: par "
       "sustituto no válido en un texto"},
      {"port", R"({"port":70000})",
       "El argumento «port» del comando port debe ser un número entero entre 0 y 65535 o null"},
      {"port", R"({"port":"5000"})",
       "El argumento «port» del comando port debe ser un número entero entre 0 y 65535 o null"},
      {"port", R"({"port":50.5})",
       "El argumento «port» del comando port debe ser un número entero entre 0 y 65535 o null"},
      {"bytes", R"({"data":[1,256]})",
       "El argumento «data» del comando bytes debe ser una lista de bytes (números enteros de 0 a 255)"},
      {"bytes", R"({"data":[-1]})",
       "El argumento «data» del comando bytes debe ser una lista de bytes (números enteros de 0 a 255)"},
      {"explode", "{}", "Error interno en explode: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    auto result = call(table_, c.name, c.args);
    // The value is streamed only when the assertion fails, and in that case there is one to show.
    ASSERT_FALSE(result.ok()) << result.value();
    EXPECT_EQ(result.error(), c.failure);
  }
}

// The accepted side of the refusals above: absent and null both mean the default 5000, the byte
// limits 0 and 255 are included, and an empty list is valid.
TEST_F(CommandLayer, DecodesOptionalAndByteArguments) {
  EXPECT_EQ(call(table_, "port", "{}").value(), "5000");
  EXPECT_EQ(call(table_, "port", R"({"port":null})").value(), "5000");
  EXPECT_EQ(call(table_, "port", R"({"port":6000})").value(), "6000");
  EXPECT_EQ(call(table_, "bytes", R"({"data":[0,255,10]})").value(), "3");
  EXPECT_EQ(call(table_, "bytes", R"({"data":[]})").value(), "0");
}

TEST_F(CommandLayer, StorageCommandsAnswerJsonText) {
  // No file is JSON null, which differs from a stored empty text.
  EXPECT_EQ(call(table_, "read_db", R"({"appKey":"Tienda"})").value(), "null");
  auto path = call(table_, "write_db", R"({"appKey":"Tienda","data":"{\"a\":\"ñ\"}"})");
  ASSERT_TRUE(path.ok());
  // A write answers with the path of the file as a JSON string, hence the quote() around it.
  EXPECT_EQ(path.value(), json::quote((temp_.path() / "Tienda" / "data.json").string()));
  EXPECT_EQ(call(table_, "read_db", R"({"appKey":"Tienda"})").value(), R"("{\"a\":\"ñ\"}")");
}

// Anything that yields no list of users, from a missing file to broken JSON, answers null for the
// users and not a failure, so a caller has one case to handle.
TEST_F(CommandLayer, TheUsersOfTheStoredDocumentComeAloneWithItsRevision) {
  struct Case {
    const char* label;
    std::optional<std::string> stored;  // empty: no file
    const char* users;                  // the answer's users, as JSON text
  };
  const Case cases[] = {
      {"no file", std::nullopt, "null"},
      {"a document with users",
       R"({"products":[{"id":"p","name":"Arroz"}],"users":[{"id":"u1","username":"admin","salt":"s","hash":"h"}]})",
       R"([{"id":"u1","username":"admin","salt":"s","hash":"h"}])"},
      {"a document without users", R"({"products":[]})", "null"},
      {"users that are not a list", R"({"users":{"id":"u1"}})", "null"},
      {"not a document", R"([1,2])", "null"},
      {"not JSON", R"({"users":[)", "null"},
      {"another document with users", R"({"users":[{"id":"u2","username":"caja"}]})",
       R"([{"id":"u2","username":"caja"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto file = temp_.path() / "Tienda" / "data.json";
    // Starts every case without a file. A file that is already missing is no error for remove().
    std::filesystem::remove(file);
    if (c.stored) {
      // This has to succeed for the broken text as well: write_db stores what it is given without
      // asking for valid JSON.
      ASSERT_TRUE(call(table_, "write_db", R"({"appKey":"Tienda","data":)" + json::quote(*c.stored) + "}").ok());
    }
    auto answer = call(table_, "read_db_users", R"({"appKey":"Tienda"})");
    ASSERT_TRUE(answer.ok()) << answer.error();
    // Asked again of the same file: the list kept from the first answer.
    EXPECT_EQ(call(table_, "read_db_users", R"({"appKey":"Tienda"})").value(), *answer);
    auto object = json::parse(*answer);
    ASSERT_TRUE(object.ok());
    // Serialised in stored order, so it can be compared as text. The member has to be present even
    // when it is null, as the pointer is dereferenced unchecked.
    EXPECT_EQ(json::toString(*json::member(*object, "users"), json::KeyOrder::AsStored).value(), c.users);
    const json::Value* revision = json::member(*object, "revision");
    ASSERT_NE(revision, nullptr);
    if (!c.stored) {
      EXPECT_TRUE(revision->IsNull());
      // Without a file there is no revision to hold against the whole read.
      continue;
    }
    // The same revision the whole read gives, so nothing moved in between.
    auto whole = json::parse(call(table_, "read_db_revision", R"({"appKey":"Tienda"})").value());
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(json::stringMember(*object, "revision"), json::stringMember(*whole, "revision"));
  }
}

TEST_F(CommandLayer, ArgumentsOfWorkerCommandsAreReadOnTheWorkerNotTheCallingThread) {
  // The window's thread hands a whole document over and goes on at once; the
  // text is read, and refused when it is not an object, on the worker.
  for (const char* name : {"read_db", "write_db", "port"}) {
    // Both texts are refused before a handler would run, so the thread that answers is the one on
    // which the arguments were found bad.
    for (const char* args : {"{", "[]"}) {
      SCOPED_TRACE(std::string(name) + " " + args);
      std::promise<std::thread::id> answered_on;
      table_.invoke(name, args, [&answered_on](Result<std::string> result) {
        EXPECT_FALSE(result.ok());
        answered_on.set_value(std::this_thread::get_id());
      });
      // get() waits for the callback, which keeps the promise it refers to alive long enough.
      EXPECT_NE(answered_on.get_future().get(), std::this_thread::get_id());
    }
  }
}

TEST_F(CommandLayer, DocumentCallsWaitingOnAnotherProgramsLockKeepNoOtherCommandWaiting) {
  // Creates the app's folder, so that the lock file opened next has a place to be.
  ASSERT_TRUE(call(table_, "write_db", R"({"appKey":"Tienda","data":"{}"})").ok());
  // The lock as another program holds it: the store's lock is per open file,
  // so this descriptor's lock keeps the store's own waiting just the same.
  auto held = platform::FileLock::open(temp_.path() / "Tienda" / "data.lock");
  ASSERT_TRUE(held.ok()) << held.error();
  ASSERT_TRUE(held->lock(platform::LockMode::Exclusive).ok());

  // More waiting document calls than there are workers.
  std::vector<std::future<Result<std::string>>> reads;
  // Six reads at indexes 0 to 5, then the write at 6. That order counts below, where the reads
  // must answer the text from before the write.
  for (int i = 0; i < 6; ++i) reads.push_back(start(table_, "read_db", R"({"appKey":"Tienda"})"));
  reads.push_back(start(table_, "write_db", R"({"appKey":"Tienda","data":"{\"v\":2}"})"));

  // Any other command still answers. (The bound only keeps a broken build
  // from hanging; the answer comes at once.)
  auto other = start(table_, "port", R"({"port":6000})");
  ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(other.get().value(), "6000");
  // A zero wait only asks for the state: with the lock still held, none of the seven may have
  // finished.
  for (auto& read : reads) EXPECT_EQ(read.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  held->unlock();
  // The old text, though a write was waiting too: a read handed over before a write must not see
  // what the write stores.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(reads[i].get().value(), R"("{}")");
  EXPECT_TRUE(reads[6].get().ok());
  EXPECT_EQ(call(table_, "read_db", R"({"appKey":"Tienda"})").value(), R"("{\"v\":2}")");
}

// Goes through the three outcomes of the wait: nothing pending, limit reached, and a write that
// lands while waiting.
TEST_F(CommandLayer, ClosingWaitsForADocumentWriteHandedOverButNotForeverForALock) {
  ASSERT_TRUE(call(table_, "write_db", R"({"appKey":"Tienda","data":"{}"})").ok());
  // call() has returned, so nothing is pending and even a limit of zero is enough.
  EXPECT_TRUE(table_.waitForDocumentCommands(std::chrono::milliseconds(0)));

  auto held = platform::FileLock::open(temp_.path() / "Tienda" / "data.lock");
  ASSERT_TRUE(held.ok()) << held.error();
  ASSERT_TRUE(held->lock(platform::LockMode::Exclusive).ok());
  auto write = start(table_, "write_db", R"({"appKey":"Tienda","data":"{\"ultimo\":1}"})");
  // Blocked by another program: the wait ends at its limit, the write still pending.
  EXPECT_FALSE(table_.waitForDocumentCommands(std::chrono::milliseconds(200)));
  EXPECT_EQ(write.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // Let go a moment later: the wait sees the write land.
  std::thread release([&held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held->unlock();
  });
  EXPECT_TRUE(table_.waitForDocumentCommands(std::chrono::seconds(30)));
  release.join();
  // Ready with a zero wait: by the time the wait returns true, the write's own callback has
  // already been called.
  EXPECT_EQ(write.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(call(table_, "read_db", R"({"appKey":"Tienda"})").value(), R"("{\"ultimo\":1}")");
}

TEST_F(CommandLayer, BulkArgumentsComeAsRawBodyOrInsideTheJson) {
  struct Case {
    const char* args;
    std::optional<std::string> body;
    std::string answer;  // "" : fails with `failure`
    const char* failure;
  };
  // The length is given because the middle byte is zero, and a plain literal would end there. The
  // first byte, 0xff, shows as 255 in the answers.
  const std::string binary("\xff\x00\x7f", 3);
  const Case cases[] = {
      {R"({"name":"a"})", binary, R"(a:3:255)", ""},
      {R"({"name":"a","data":[9,8]})", std::nullopt, "a:2:9", ""},
      // The body wins over a member of the same name.
      {R"({"name":"a","data":[9,8]})", binary, "a:3:255", ""},
      {R"({"name":"a"})", std::nullopt, "", "Falta el argumento «data» del comando main_bytes"},
      {R"({"name":"a","data":[1,300]})", std::nullopt, "",
       "El argumento «data» del comando main_bytes debe ser una lista de bytes (números enteros de 0 a 255)"},
      {R"({"data":[1]})", std::nullopt, "", "Falta el argumento «name» del comando main_bytes"},
      {"{", binary, "",
       "Los argumentos del comando main_bytes no son JSON válido: JSON no válido en la línea 1, "
       "columna 2: falta el nombre de un miembro del objeto"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args) + (c.body ? " with a body" : ""));
    // A default BodySource means that no body was sent, which differs from a body of zero bytes.
    auto reply = callWithBody(table_, "main_bytes", c.args, c.body ? bodyOf(*c.body) : BodySource());
    if (c.answer.empty()) {
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error(), c.failure);
    } else {
      ASSERT_TRUE(reply.ok()) << reply.error();
      EXPECT_EQ(reply->json, c.answer);
      // The command answered with text, so the reply must carry no raw body.
      EXPECT_FALSE(reply->body);
    }
  }
  // A command without a bulk argument refuses a body rather than ignore it.
  auto refused = callWithBody(table_, "port", "{}", bodyOf("x"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "El comando port no recibe datos aparte de sus argumentos");
}

TEST_F(CommandLayer, AMainLoopCommandsArgumentsAndBodyAreReadOffTheMainLoop) {
  // This thread turns the main loop; the body (a file's bytes) and the
  // arguments must be read elsewhere, only the command itself runs here.
  std::promise<std::thread::id> body_read_on;
  // The reader notes its thread when it is called. A second call would throw, as a promise can be
  // set once, so the body must also be read just once.
  BodySource body{[&body_read_on](const BodySink& sink) -> Result<void> {
                    body_read_on.set_value(std::this_thread::get_id());
                    return sink(std::string(1000, 'a'));
                  },
                  0};
  auto reply = callWithBody(table_, "main_bytes", R"({"name":"x"})", std::move(body));
  ASSERT_TRUE(reply.ok()) << reply.error();
  // The name, the 1000 bytes and 97, the code of 'a'.
  EXPECT_EQ(reply->json, "x:1000:97");
  EXPECT_NE(body_read_on.get_future().get(), std::this_thread::get_id());
  // The test thread turns the main context, so its own id here means the command ran on the main
  // loop.
  EXPECT_EQ(ran_on_, std::this_thread::get_id());

  // The array-of-numbers form is decoded off the main loop as well: a byte
  // list that is not one fails before the command runs.
  ran_on_ = {};
  auto refused = callWithBody(table_, "main_bytes", R"({"name":"x","data":[1,2,-3]})", {});
  ASSERT_FALSE(refused.ok());
  // Still the default id, so the handler was never entered: the bad list was refused while the
  // arguments were being decoded.
  EXPECT_EQ(ran_on_, std::thread::id());
}

TEST_F(CommandLayer, AStreamedBodyIsReadOnlyByTheCommandPieceByPieceAndTheByteListStillWorks) {
  // Atomic because the reader runs on a worker while the test checks the values on its own thread.
  std::atomic<int> reads = 0;
  std::atomic<bool> read_before_the_command = false;
  BodySource body{[&](const BodySink& sink) -> Result<void> {
                    reads += 1;
                    // The command sets ran_on_ as its first step, so a default id here would mean
                    // the body was pulled before the command started.
                    if (ran_on_ == std::thread::id()) read_before_the_command = true;
                    for (const char* piece : {"abc", "de", "f"}) {
                      // A reader has to pass on the sink's failure and stop, otherwise a refused
                      // piece would be followed by more.
                      if (auto taken = sink(piece); !taken) return taken;
                    }
                    return {};
                  },
                  6};
  auto reply = callWithBody(table_, "main_stream", "{}", std::move(body));
  ASSERT_TRUE(reply.ok()) << reply.error();
  // One number per piece. A body gathered first and handed over whole would answer "6," instead.
  EXPECT_EQ(reply->json, "3,2,1,");
  EXPECT_EQ(reads.load(), 1);
  EXPECT_FALSE(read_before_the_command.load());
  EXPECT_EQ(ran_on_, std::this_thread::get_id());

  // Inside the JSON, as a list of bytes: one piece.
  auto listed = callWithBody(table_, "main_stream", R"({"data":[1,2,3,4]})", BodySource());
  ASSERT_TRUE(listed.ok()) << listed.error();
  // A byte list in the JSON is already complete once parsed, so it arrives as a single piece of 4.
  EXPECT_EQ(listed->json, "4,");
  // A sink that refuses stops the reading with its failure.
  auto refused = callWithBody(table_, "main_stream", "{}", bodyOf("ab!cd"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "pieza rechazada");
}

// Checks both ends of a write fed by a source: the earlier content is fully replaced, and a source
// that fails midway leaves nothing at the path.
TEST(DurableWrite, APieceByPieceWriteReplacesTheFileAndAFailedReadLeavesNoHalfFile) {
  testing::TempFolder temp;
  const auto path = temp.path() / "copia.json";
  // Longer than what follows on purpose: a write over the old bytes without cutting the file would
  // leave their tail behind.
  ASSERT_TRUE(platform::writeFileDurably(path, std::string_view("contenido anterior, más largo")).ok());
  BodySource pieces{[](const BodySink& sink) -> Result<void> {
                      for (const char* piece : {"{\"a\":", "1", "}"}) {
                        if (auto taken = sink(piece); !taken) return taken;
                      }
                      return {};
                    },
                    0};
  ASSERT_TRUE(platform::writeFileDurably(path, pieces).ok());
  EXPECT_EQ(*platform::readWholeFile(path).value(), "{\"a\":1}");

  // Hands over one piece and then fails, so the failure comes when part of the new text has
  // already been taken.
  BodySource broken{[](const BodySink& sink) -> Result<void> {
                      if (auto taken = sink("{\"a\":"); !taken) return taken;
                      return fail("No se pudieron leer los datos de la llamada: cortado");
                    },
                    0};
  auto written = platform::writeFileDurably(path, broken);
  ASSERT_FALSE(written.ok());
  // The source's own failure comes through unchanged, not wrapped in a text about writing.
  EXPECT_EQ(written.error(), "No se pudieron leer los datos de la llamada: cortado");
  // The path is empty afterwards: neither the half text nor the {"a":1} of the earlier write is
  // there. Callers cannot count on the former content after a failed read.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(DurableWrite, AFileOfSeveralReadPiecesIsReadBackWholeAndInOrder) {
  testing::TempFolder temp;
  const auto path = temp.path() / "data.json";
  // Larger than one read, and not a whole number of them.
  std::string text((std::size_t{3} << 20) + 17, '\0');
  // The letter 1 MiB further on differs by (7 * 1048576 + 256) % 26 = 20, so pieces of that size
  // swapped or repeated would not compare equal.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  ASSERT_TRUE(platform::writeFileDurably(path, std::string_view(text)).ok());
  auto read = platform::readWholeFile(path);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ(read->value().size(), text.size());
  // A plain truth check, since EXPECT_EQ would print both texts of 3 MiB when they differ.
  EXPECT_TRUE(read->value() == text);
}

// One document followed through both ways of calling: callWithBody() sees the raw text beside the
// JSON, call() sees the two merged into one JSON text. The ñ and the escaped quote would show a
// wrong or doubled escaping.
TEST_F(CommandLayer, TheDocumentTravelsAsRawTextAndAsJsonForTheCommandLine) {
  const std::string text = "{\"a\":\"ñ\",\"q\":\"\\\"\"}";
  auto written = callWithBody(table_, "write_db", R"({"appKey":"Tienda"})", bodyOf(text));
  ASSERT_TRUE(written.ok()) << written.error();
  // The body took the place of the «data» argument and reached the file byte for byte.
  EXPECT_EQ(*platform::readWholeFile(temp_.path() / "Tienda" / "data.json").value(), text);

  // read_db: the text itself, no JSON around it; the command line gets JSON.
  auto read = callWithBody(table_, "read_db", R"({"appKey":"Tienda"})", {});
  ASSERT_TRUE(read.ok());
  ASSERT_TRUE(read->body);
  EXPECT_EQ(*read->body, text);
  // An empty member name means that the body is the whole answer. For read_db_revision below it is
  // "data", the member of the object the body belongs to.
  EXPECT_EQ(read->member, "");
  EXPECT_EQ(call(table_, "read_db", R"({"appKey":"Tienda"})").value(), json::quote(text));
  // No file yet: null, as JSON.
  auto none = callWithBody(table_, "read_db", R"({"appKey":"Otra"})", {});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->body);
  EXPECT_EQ(none->json, "null");

  // read_db_revision: the object without its text, the text as the body;
  // merged back, the same JSON as before.
  auto revision = callWithBody(table_, "read_db_revision", R"({"appKey":"Tienda"})", {});
  ASSERT_TRUE(revision.ok());
  ASSERT_TRUE(revision->body);
  EXPECT_EQ(*revision->body, text);
  EXPECT_EQ(revision->member, "data");
  auto meta = json::parse(revision->json);
  ASSERT_TRUE(meta.ok());
  // The text travels once: it is left out of the JSON when it goes as the body.
  EXPECT_EQ(json::member(*meta, "data"), nullptr);
  // Copied into a string of its own, as the write further down needs it as its base revision.
  const std::string stored_revision(*json::stringMember(*meta, "revision"));
  auto merged = json::parse(call(table_, "read_db_revision", R"({"appKey":"Tienda"})").value());
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(*json::stringMember(*merged, "data"), text);
  EXPECT_EQ(*json::boolMember(*merged, "unchanged"), false);

  // write_db_if_revision with a stale base: not written, the stored text back as the body.
  auto stale =
      callWithBody(table_, "write_db_if_revision", R"({"appKey":"Tienda","baseRevision":"otra"})", bodyOf("{}"));
  // A stale base is a normal answer, not a failure. It brings the stored text along, so the caller
  // can merge without another read.
  ASSERT_TRUE(stale.ok()) << stale.error();
  ASSERT_TRUE(stale->body);
  EXPECT_EQ(*stale->body, text);
  auto fresh = callWithBody(table_, "write_db_if_revision",
                            R"({"appKey":"Tienda","baseRevision":)" + json::quote(stored_revision) + "}", bodyOf("{}"));
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  // Nothing to send back after a successful write. That the saved revision was still accepted also
  // shows that the stale call stored nothing.
  EXPECT_FALSE(fresh->body);
  auto written_now = json::parse(fresh->json);
  ASSERT_TRUE(written_now.ok());
  EXPECT_EQ(*json::boolMember(*written_now, "written"), true);
  EXPECT_TRUE(json::member(*written_now, "data")->IsNull());
  EXPECT_EQ(*platform::readWholeFile(temp_.path() / "Tienda" / "data.json").value(), "{}");
}

// Pins how each command of the fixture's table is to be called. A command added to the storage
// commands has to be entered here too, or the count no longer matches.
TEST_F(CommandLayer, TheTableSaysWhichWayEachCommandTravels) {
  // `bulk` names the argument that may come as the body, empty when there is none; `binary` is
  // true for the two probes registered with BulkKind::Bytes.
  struct Expected {
    bool request;
    std::string bulk;
    bool binary;
  };
  const std::map<std::string, Expected> expected = {
      {"read_db", {true, "", false}},
      {"read_db_revision", {true, "", false}},
      {"read_db_changes", {true, "", false}},
      {"read_db_users", {false, "", false}},
      {"write_db", {true, "data", false}},
      {"write_db_if_revision", {true, "data", false}},
      {"apply_db_changes", {true, "changes", false}},
      {"main_bytes", {true, "data", true}},
      {"main_stream", {true, "data", true}},
      {"port", {false, "", false}},
      {"bytes", {false, "", false}},
      {"explode", {false, "", false}},
      {"get_data_path", {false, "", false}},
      {"get_data_file_wait", {false, "", false}},
      {"wait_data_file_change", {false, "", false}},
      {"read_journal", {true, "", false}},
      {"write_journal", {true, "data", false}},
      {"clear_journal", {false, "", false}},
  };
  const auto transports = table_.transports();
  // Together with at() below, which throws for an unknown name, the equal count catches both a
  // missing and an unexpected command.
  ASSERT_EQ(transports.size(), expected.size());
  for (const CommandTransport& transport : transports) {
    SCOPED_TRACE(transport.name);
    const Expected& e = expected.at(transport.name);
    EXPECT_EQ(transport.request, e.request);
    EXPECT_EQ(transport.bulk_argument, e.bulk);
    EXPECT_EQ(transport.binary, e.binary);
  }
}

}  // namespace
}  // namespace merkabo

namespace merkabo {
namespace {

// Calls the decoder directly on parsed arguments, so no print dialog or main loop is involved.
TEST(PrintPaper, ReceiptAndSheetSizesAreTakenNonsenseIsRefusedInSpanish) {
  struct Case {
    const char* args;
    const char* error;  // null: taken
  };
  // Margins count on both sides: 15 on 210 mm leaves 180, while 40 on 80 mm leaves nothing and is
  // refused. Zero and negative sizes are refused, 4999.5 mm is still taken and 90000 is not. A
  // number written as text is not converted.
  const Case cases[] = {
      {R"({"widthMm":80,"heightMm":143,"marginMm":0})", nullptr},
      {R"({"widthMm":210,"heightMm":297,"marginMm":15})", nullptr},
      {R"({"widthMm":58,"heightMm":4999.5,"marginMm":0})", nullptr},
      {R"({"widthMm":0,"heightMm":297,"marginMm":0})", "Tamaño de papel no válido: 0 × 297 mm con márgenes de 0 mm."},
      {R"({"widthMm":80,"heightMm":-5,"marginMm":0})", "Tamaño de papel no válido: 80 × -5 mm con márgenes de 0 mm."},
      {R"({"widthMm":80,"heightMm":90000,"marginMm":0})",
       "Tamaño de papel no válido: 80 × 90000 mm con márgenes de 0 mm."},
      {R"({"widthMm":80,"heightMm":100,"marginMm":40})",
       "Tamaño de papel no válido: 80 × 100 mm con márgenes de 40 mm."},
      {R"({"widthMm":80,"heightMm":100,"marginMm":-1})",
       "Tamaño de papel no válido: 80 × 100 mm con márgenes de -1 mm."},
      {R"({"widthMm":"80","heightMm":100,"marginMm":0})",
       "El argumento «widthMm» del comando set_print_paper debe ser un número"},
      {R"({"widthMm":80,"marginMm":0})", "Falta el argumento «heightMm» del comando set_print_paper"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto parsed = json::parse(c.args);
    ASSERT_TRUE(parsed.ok());
    // The command name is passed only for the failure texts, which quote it.
    const auto paper = decodePrintPaper(CommandArgs("set_print_paper", *parsed));
    if (c.error == nullptr) {
      ASSERT_TRUE(paper.ok()) << paper.error();
      // Exact equality is fine for these doubles, because the sizes must come through as given, in
      // millimetres, without rounding or conversion.
      EXPECT_EQ(paper->width_mm, *json::numberMember(*parsed, "widthMm"));
      EXPECT_EQ(paper->height_mm, *json::numberMember(*parsed, "heightMm"));
      EXPECT_EQ(paper->margin_mm, *json::numberMember(*parsed, "marginMm"));
    } else {
      ASSERT_FALSE(paper.ok());
      // Size errors repeat all three numbers as sent, so one message tells which of them is wrong.
      EXPECT_EQ(paper.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace merkabo
