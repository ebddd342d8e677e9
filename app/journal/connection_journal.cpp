/*
 * Routes a connection's feed frames and its own records to one current writer, held in an atomic
 * pointer that the two taps and the journal share. switch_to publishes a writer there or takes it
 * away, close takes it away, and both work under a mutex the taps do not take. Frames that arrive
 * while the pointer is null are dropped. Status goes into the app state and out as an event.
 */
#include "app/journal/connection_journal.hpp"

#include <utility>

#include "app/app_handle.hpp"
#include "app/events.hpp"
#include "app/state.hpp"
#include "src/log.hpp"

namespace quillmark::app::journal {
namespace {

// A feed's tap that hands its frames to the writer of the moment.
template <class Writers>
class SwitchedTap final : public FeedTap {
 public:
  SwitchedTap(std::shared_ptr<Writers> writers, RecordKind frames, bool sessions)
      : writers_(std::move(writers)), frames_(frames), sessions_(sessions) {}
  void on_session() override {
    if (!sessions_) return;
    // Pairs with the release store in switch_to, so a tap that sees the pointer also sees the
    // writer fully built.
    if (auto* writer = writers_->current.load(std::memory_order_acquire)) writer->add(RecordKind::relay_session, {});
  }
  void on_frame(std::string_view text) override {
    if (auto* writer = writers_->current.load(std::memory_order_acquire)) writer->add(frames_, text);
  }

 private:
  std::shared_ptr<Writers> writers_;
  RecordKind frames_;
  bool sessions_;
};

void tell_status(const AppContext& ctx, const JournalStatus& status) {
  ctx.state->journal_status.set(journal_status_payload(status));
  emit_event(*ctx.handle, "journal-status", journal_status_payload(status));
}

}  // namespace

ConnectionJournal::ConnectionJournal(AppContext ctx, std::string symbol, std::string masked_url)
    : ctx_(std::move(ctx)),
      symbol_(std::move(symbol)),
      url_(std::move(masked_url)),
      writers_(std::make_shared<Writers>()),
      relay_tap_(std::make_shared<SwitchedTap<Writers>>(writers_, RecordKind::relay_frame, true)),
      luld_tap_(std::make_shared<SwitchedTap<Writers>>(writers_, RecordKind::luld_frame, false)) {}

ConnectionJournal::~ConnectionJournal() { close(); }

void ConnectionJournal::switch_to(bool on) {
  std::lock_guard lock(writers_->mutex);
  if (!on) {
    // With the pointer gone first, later frames miss this writer; a tap that loaded it just before
    // may still call it, so it stays in kept.
    if (auto* writer = writers_->current.exchange(nullptr)) {
      writer->stop("journaling was switched off in the settings");
      writer->close();
    } else {
      tell({false, symbol_, std::nullopt, "journaling is switched off in the settings", false});
    }
    return;
  }
  if (writers_->current.load()) return;
  if (ctx_.state->replaying.load()) return;  // a replay is never journaled again
  const auto folder = journal_folder();
  if (!folder) {
    const std::string reason = "there is no folder for it (neither XDG_DATA_HOME nor HOME is set)";
    log::module("quillmark_gui::journal")
        ->warn("Journal of {} stopped: {}; the live view goes on without it", symbol_, reason);
    tell({false, symbol_, std::nullopt, reason, true});
    return;
  }
  WriterOptions options;
  options.folder = *folder;
  // MiB to bytes, widened before the shift so that large caps fit: 512 becomes 536,870,912.
  options.cap_bytes = static_cast<std::uint64_t>(ctx_.state->settings.get().journal.cap_mib) << 20;
  // The callback holds its own copy of the context, so a late status does not reach back into this
  // object.
  auto writer = JournalWriter::start(std::move(options), symbol_, url_,
                                     [ctx = ctx_](const JournalStatus& status) { tell_status(ctx, status); });
  // The plain pointer must be taken before the move below empties the local one.
  writers_->current.store(writer.get(), std::memory_order_release);
  writers_->kept.push_back(std::move(writer));
}

void ConnectionJournal::add(RecordKind kind, std::string_view text) {
  if (auto* writer = writers_->current.load(std::memory_order_acquire)) writer->add(kind, text);
}

void ConnectionJournal::close() {
  std::lock_guard lock(writers_->mutex);
  // The exchange lets a second close, such as the destructor's, find null and do nothing.
  if (auto* writer = writers_->current.exchange(nullptr)) writer->close();
}

void ConnectionJournal::tell(const JournalStatus& status) { tell_status(ctx_, status); }

}  // namespace quillmark::app::journal
