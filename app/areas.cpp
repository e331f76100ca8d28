// The areas of App, in their order: the order their inbound-frame rules join
// the table and the order the session teardown resets them
// (app/shared/area.h). A new area is one line here.
#include "app/account_security/account_security_area.h"
#include "app/account_security/identification_qr_cache.h"
#include "app/app.h"
#include "app/attachments/attachments_area.h"
#include "app/billing/billing_area.h"
#include "app/browse/browse_area.h"
#include "app/calls/calls_area.h"
#include "app/channels/channels_area.h"
#include "app/channel_chat/channel_chat.h"
#include "app/direct_messages/direct_messages.h"
#include "app/dm_images/dm_images_area.h"
#include "app/drive/drive_area.h"
#include "app/employee/employee_access.h"
#include "app/guild_notifications/guild_notifications.h"
#include "app/guilds/guilds_area.h"
#include "app/image_picker/image_picker.h"
#include "app/meeting_chat/meeting_chat.h"
#include "app/meetings/meetings_area.h"
#include "app/notifications/notifications.h"
#include "app/password_reset/password_reset_area.h"
#include "app/profile/profile_area.h"
#include "app/reporting/reporting.h"
#include "app/signin_link/signin_link_area.h"
#include "app/signup/signup_area.h"
#include "app/text_preview/text_preview.h"
#include "app/voice/voice_state.h"
#include "app/voice_sound/built_in_sounds.h"
#include "controllers/rows/service.h"
#include "platform/desktop.h"

namespace tv::app {

// Each area is built from areaServices_ and, where it needs more, a Links object of callbacks. The
// callbacks capture this and look up the session and other areas when they run, so an area may
// name one that is added after it.
void App::makeAreas() {
  // The employee area reads the access token afresh on each call, asks the session to refresh
  // after a token is rejected, and clears local auth state only for the generation it passes.
  employee_ = &areas_.add<EmployeeAccess>(
      areaServices_,
      EmployeeAccess::Links{
          [this] { return session_->authSnapshot().accessToken; },
          [this](const Context& ctx, std::string_view rejected) {
            return session_->refreshAccessTokenAfterUnauthorized(ctx, rejected);
          },
          [this](std::string_view reason, std::string_view event, std::uint64_t generation) {
            session_->clearLocalAuthStateForGeneration(reason, event, generation);
          },
          transportBase_});
  // Channel messages and guild invites go to the notifications area, which is added last, and
  // voice frames go to the voice state service.
  channelChat_ = &areas_.add<ChannelChat>(
      areaServices_,
      ChannelChatLinks{
          [this](std::string_view guildID, std::string_view channelID, const json::Value* actorID,
                 std::string_view messageID, const json::Value& message) {
            notifications().notifyChannelMessage(guildID, channelID, actorID, messageID, message);
          },
          [this](std::string_view guildID, const json::Value& data, const json::Value& frame) {
            notifications().notifyGuildInviteReceived(guildID, data, frame);
          },
          [this](std::string_view frameType, json::Value& frame) { voiceState().HandleEvent(frameType, frame); }});
  // Presence is added early; the notifications area asks it whether DND should suppress message
  // notifications.
  presence_ = &areas_.add<SelfPresence>(areaServices_);
  // Kept in launchLinks_ because the reporting callbacks read and clear its acquisition token.
  launchLinks_ = &areas_.add<LaunchLinks>(areaServices_);
  // Voice operations leave through channel chat: one callback sends an op, and the other connects
  // the channel chat socket.
  voiceState_ = &areas_.add<VoiceStateService>(
      areaServices_, VoiceStateService::Links{[this](json::Value* op) { return channelChat().SendChannelChatOp(op); },
                                              [this] { return channelChat().ConnectChannelChat(); }});
  // Added before the account security area, which receives this cache, the session and a desktop
  // getter.
  identificationQR_ = &areas_.add<IdentificationQRCache>(areaServices_);
  areas_.add<AccountSecurityArea>(areaServices_,
                                  AccountSecurityArea::Links{*session_, *identificationQR_, [this] { return desktop(); }});
  areas_.add<SignupArea>(areaServices_);
  areas_.add<PasswordResetArea>(areaServices_);
  areas_.add<ProfileArea>(areaServices_);
  areas_.add<SigninLinkArea>(areaServices_);
  // Reporting reads and clears the acquisition token held by launch links, and gets the page
  // origin, or an empty text when there is no desktop.
  areas_.add<Reporting>(areaServices_,
                        Reporting::Links{[this] { return launchLinks_->acquisitionToken(); },
                                         [this] { launchLinks_->clearAcquisitionToken(); },
                                         [this] { return desktop() != nullptr ? desktop()->page_origin() : std::string(); }});
  imagePicker_ = &areas_.add<ImagePicker>(areaServices_);
  guildNotifications_ = &areas_.add<GuildNotifications>(areaServices_);
  // Contacts clear local auth state with an optional expected generation and pass contact request
  // frames to the notifications area.
  contacts_ = &areas_.add<Contacts>(
      areaServices_,
      Contacts::Links{[this](std::string_view reason, std::string_view event, std::optional<std::uint64_t> expected) {
                        session_->clearLocalAuthStateForGeneration(reason, event, expected);
                      },
                      [this](std::string_view frameType, const json::Value& frame) {
                        notifications().notifyContactRequestEvent(frameType, frame);
                      }});
  // After the contacts: their rules take "DM_NOTIFICATION_PREFERENCE_UPDATED"
  // before the direct-message relay would.
  directMessages_ = &areas_.add<DirectMessages>(
      areaServices_,
      DirectMessages::Links{[this](const chat::ReceivedWSMessage& msg) { notifications().notifyDMMessage(msg); },
                            [this](const json::Value& frame) { notifications().setDMNotificationSnapshot(frame); }});
  // The image area's API client and chat base URL are fetched through callbacks at each call
  // rather than fixed here; nativeImageClient_ is handed over alongside them.
  dmImages_ = &areas_.add<DMImagesArea>(
      areaServices_, DMImagesClients{[this] { return areaServices_.client(rows::ClientKind::kAPI); },
                                     [this] { return areaServices_.serviceBaseURL(rows::BaseURL::kChatService); },
                                     nativeImageClient_});
  // A deleted drive item may be an image a direct message shows.
  areas_.add<DriveArea>(areaServices_, DriveArea::Links{[this] { dmImages_->invalidateNativeDMDriveImages(); }});
  // Added before Attachments, which is handed this pointer for its browse calls.
  browseRequests_ = &areas_.add<BrowseRequests>(areaServices_, *browseRegistry_);
  // Deletes and retention changes reach the direct-message image store through the invalidation
  // callback; its last argument tells whether the attachment is gone for good.
  areas_.add<Attachments>(
      areaServices_,
      Attachments::Links{browseRequests_,
                         [this](const std::string& messageID, const std::string& attachmentID, bool deleted) {
                           dmImages_->invalidateNativeDMImages(messageID, attachmentID, deleted);
                         }});
  areas_.add<TextPreviews>(areaServices_);
  areas_.add<Guilds>(areaServices_);
  areas_.add<Channels>(areaServices_);
  // Kept in meetingChat_ so the session teardown can stop its socket.
  meetingChat_ = &areas_.add<MeetingChat>(areaServices_, meetingChatOptions_);
  areas_.add<Billing>(areaServices_);
  areas_.add<CallsArea>(areaServices_);
  // soundOptions_ is moved in and left moved-from; builtInSounds_ is kept for the notification
  // sound callback.
  builtInSounds_ = &areas_.add<BuiltInSounds>(areaServices_, std::move(soundOptions_));
  areas_.add<MeetingsArea>(areaServices_);
  // Last: the teardown empties the notification names and resets the engine
  // after every other area.
  notifications_ = &areas_.add<Notifications>(
      areaServices_,
      Notifications::Links{[this] { return session_->authSnapshot().accessToken; },
                           [this] { return presence().shouldSuppressDNDMessageNotifications(); },
                           [this](std::string_view source) { return builtInSounds_->PlayChatNotificationSound(source); },
                           [this] { return session_->authSnapshot().user; },
                           [this](const chat::OnlineWsMessage& m) { return directMessages_->SendOnlineWsMsg(m); },
                           [this](json::Value* op) { return channelChat_->SendChannelChatOp(op); },
                           [this](std::int64_t peer) { directMessages_->setOpenConversation(peer); }},
      std::move(notificationCable_));
}

}  // namespace tv::app
