// The contact operations as the front end calls them: the rows of
// controllers/Auth/contact_rows.h under their own names, and the area's
// operations bound from their signatures, each on the lane of the service
// it calls first.
#include <string_view>

#include "app/binding/rows.h"
#include "app/contacts/contacts_area.h"
#include "app/binding/typed_binding.h"
#include "controllers/Auth/contact_rows.h"

namespace tv::app {

template <>
struct RecordCodec<std::vector<auth::Contact>> {
  static json::Value write(const std::vector<auth::Contact>& list) { return auth::payload_json(list); }
};
// [contact or null, message]
template <>
struct RecordCodec<ContactAnswer> {
  static json::Value write(const ContactAnswer& a) {
    return json::Value::array({a.contact, json::Value(a.message)});
  }
};

namespace {

constexpr std::string_view kAccountLane = auth::kTagLookupService.name;

// On the chat service's lane but for the tag lookups, which start on the
// account service.
constexpr BoundOperation<Contacts> kContactOperations[] = {
    bind<&Contacts::GetContacts>("GetContacts"),
    bind<&Contacts::RemoveContact>("RemoveContact"),
    bind<&Contacts::AddContactByTromUUID>("AddContactByTromUUID"),
    bind<&Contacts::LookupUserByVerevir>("LookupUserByVerevir", kAccountLane),
    bind<&Contacts::GetUserByVerevir>("GetUserByVerevir", kAccountLane),
    bind<&Contacts::AcceptConversationRequest>("AcceptConversationRequest"),
    bind<&Contacts::DeclineConversationRequest>("DeclineConversationRequest"),
    bind<&Contacts::BlockConversationRequest>("BlockConversationRequest"),
    bind<&Contacts::RemoveConversationRequest>("RemoveConversationRequest"),
    bind<&Contacts::UpdateDMNotificationPreference>("UpdateDMNotificationPreference"),
};

}  // namespace

void Contacts::addOperations(platform::Bindings& bindings) {
  bindRows(services(), bindings, auth::kContactRows);
  registerAll("App", *this, kContactOperations, bindings, auth::kContactService.name);
}

}  // namespace tv::app
