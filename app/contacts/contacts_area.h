#pragma once
// Contacts: the contact list and its cache, removing and adding contacts,
// finding users by tag, and the conversation-request changes that check
// their arguments before they go out as rows (controllers/Auth/contact_rows.h).
//
// The area's state is the process-wide contacts cache of the account client
// (controllers/Auth/contacts.h), which holds the current session's contacts
// under its own lock; a session reset empties it. No lock of this area is
// held across a network call.
//
// A list or an added contact is stored only when it belongs to the session
// that is still current: the session generation and the cache's reset count
// are read before the token, and the store checks the reset count under the
// cache's lock.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/shared/area.h"
#include "controllers/Auth/contacts.h"
#include "controllers/rows/engine.h"

namespace tv::app {

// A found user in the front end's form (null: none) and the message shown
// with it; the front end gets the two as a two-element list.
struct ContactAnswer {
  json::Value contact;
  std::string message;
};

class Contacts final : public Area {
 public:
  // What the area uses of App beyond the shared services.
  struct Links {
    // The local sign-out (reason, event, expected generation).
    std::function<void(std::string_view, std::string_view, std::optional<std::uint64_t>)> endSession;
    // Raises the native notification of one contact-request frame (its
    // upper-case type and the frame); none when null.
    std::function<void(std::string_view, const json::Value&)> notifyRequest;
  };

  Contacts(const AreaServices& services, Links links) : Area(services), links_(std::move(links)) {}
  std::string_view name() const override { return "contacts"; }
  // The contact and conversation-request frames, relayed to the front end
  // (contact_frames.cpp).
  void addFrameRules(FrameRoutes& routes) override;
  // The contact rows and the area's operations (contacts_bindings.cpp).
  void addOperations(platform::Bindings& bindings) override;
  // Empties the contacts cache.
  void resetSession() override;

  // The list, or nothing on any failure (and for a null list, which still
  // empties the cache).
  std::optional<std::vector<auth::Contact>> GetContacts(const std::map<std::string, std::string>& params);
  rows::Outcome RemoveContact(std::string_view contactID);
  ContactAnswer LookupUserByVerevir(std::string_view tag);
  ContactAnswer GetUserByVerevir(std::string_view tag);
  rows::Outcome AddContactByTromUUID(std::string_view link);

  // Conversation-request changes (conversation_requests.cpp).
  rows::Outcome AcceptConversationRequest(std::string_view conversationID);
  rows::Outcome DeclineConversationRequest(std::string_view conversationID);
  rows::Outcome BlockConversationRequest(std::string_view conversationID);
  rows::Outcome RemoveConversationRequest(std::string_view conversationID);
  rows::Outcome UpdateDMNotificationPreference(std::string_view peerUserID, bool muted,
                                                  std::string_view muteUntil);

 private:
  rows::Outcome changeConversation(const rows::OperationRow& row, std::string_view conversationID);
  // Runs a row with the token read after the session generation, so that
  // the reply can be stored for that session only.
  rows::Outcome runWithToken(const rows::OperationRow& row, std::string_view token,
                             std::span<const rows::ArgValue> args);
  // The user of a tag, with the contact read from the outcome.
  struct Lookup {
    rows::Outcome out;
    auth::Contact contact;
  };
  Lookup lookup(std::string_view tag);

  const Links links_;
};

}  // namespace tv::app
