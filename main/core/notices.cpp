/*
 * Answers the notice calls without keeping anything: queries return empty lists, zero or false,
 * and calls that post, change or remove return at once. The one lasting state is the signal behind
 * Changed, shared by the whole process. Listeners can connect to it, but nothing here emits it.
 */
#include "main/core/notices.h"

namespace Pylonar::Core {

std::vector<Notice> Notices::All() { return {}; }
int Notices::UnreadCount() { return 0; }
bool Notices::IsPending(const Notice&, int64_t) { return false; }
std::vector<NoticeFact> Notices::MakeFacts(const std::vector<std::pair<std::string, std::string>>&) { return {}; }
void Notices::Post(const std::string&, const std::string&, const std::string&, const std::string&, const std::string&,
                   const std::string&, const std::vector<NoticeFact>&, const std::vector<NoticeFile>&,
                   const std::string&) {}
void Notices::PostMerged(const std::string&, const std::string&, const std::string&, const std::string&,
                         const std::string&, const std::string&, const std::vector<NoticeFact>&) {}
void Notices::Upsert(const std::string&, const std::string&, int64_t, const std::string&, const std::string&) {}
void Notices::Update(const std::string&, const std::string&) {}
void Notices::MarkRead(const std::string&) {}
void Notices::SetRead(const std::string&, bool) {}
void Notices::MarkAllRead() {}
void Notices::Remove(const std::string&) {}
void Notices::Clear() {}
void Notices::KeepLocal() {}
boost::signals2::signal<void()>& Notices::Changed() {
  // Allocated at the first call and never deleted, so the reference stays valid even while other
  // statics are destroyed at exit.
  static auto* s = new boost::signals2::signal<void()>;
  return *s;
}

}  // namespace Pylonar::Core
