# The notification cable's peer for the tests: Debian's ActionCable server
# with the async adapter, run by puma (tests/support/cable_server.cpp).
#
# CABLE_TOKENS names a file the test writes: one bearer token a line,
# optionally followed by " refuse" when that user's subscriptions are to be
# rejected. A connection without a listed bearer token is refused; each
# channel checks the token of its identifier against the connection's and
# answers its actions by transmit. The program sends no Origin, so the
# request-forgery check is off.
require "action_cable"
require "logger"

module CableTokens
  FILE = ENV.fetch("CABLE_TOKENS")

  # "ok", "refuse" or nil for a token the test did not allow.
  def self.mode(token)
    return nil if token.empty?
    File.readlines(FILE, chomp: true).each do |line|
      listed, mode = line.split(" ", 2)
      return (mode || "ok") if listed == token
    end
    nil
  end
end

class CableConnection < ActionCable::Connection::Base
  identified_by :token

  def connect
    auth = request.headers["Authorization"].to_s
    bearer = auth.start_with?("Bearer ") ? auth.delete_prefix("Bearer ") : ""
    if CableTokens.mode(bearer).nil?
      logger.info "cable refused connection"
      reject_unauthorized_connection
    end
    logger.info "cable accepted bearer=#{bearer}"
    self.token = bearer
  end
end

module CableChannelChecks
  private

  def subscribed
    if params[:token] != token || CableTokens.mode(token) == "refuse"
      logger.info "cable refused subscription channel=#{self.class.name}"
      reject
    end
  end
end

class NotificationSocketChannel < ActionCable::Channel::Base
  include CableChannelChecks

  def get_notifications(_data)
    transmit({ "message" => [{ "id" => 1 }, { "id" => 2 }, { "id" => 3 }] })
  end

  def mark_as_interacted(data)
    logger.info "cable marked id=#{data["id"].inspect}"
    transmit({ "marked" => data["id"], "action" => data["action"] })
  end
end

class TransactionChannel < ActionCable::Channel::Base
  include CableChannelChecks

  def get_pub_credentials(data)
    transmit({ "pub_key" => "pk_test_cable" }) if data["token"] == token
  end

  def subscription_status(data)
    transmit({ "status" => "active" }) if data["token"] == token
  end
end

# ActionCable 6.1 holds back messages that arrive while a connection is being
# opened, but its check "is the buffer being processed" (on the event loop)
# and the start of that processing (on a worker) are not locked: a message
# appended in between is kept for ever. The program subscribes without
# waiting for the welcome, so it meets that window; one lock closes it.
ActionCable::Connection::MessageBuffer.prepend(Module.new do
  def initialize(*)
    super
    @append_lock = Mutex.new
  end

  def append(message)
    @append_lock.synchronize { super }
  end

  def process!
    @append_lock.synchronize { super }
  end
end)

# The socket drops a message parsed before it marks itself open, but it
# writes the upgrade's 101 answer before marking itself open, on a worker
# thread, while the event loop already reads the socket: a client that
# subscribes as soon as it has the 101 may lose its subscription. Messages
# that arrive in that window are held and handed over once it is open.
ActionCable::Connection::ClientSocket.prepend(Module.new do
  def initialize(*)
    super
    @opening_lock = Mutex.new
    @early_messages = []
  end

  private

  def open
    @opening_lock.synchronize do
      super
      early, @early_messages = @early_messages, []
      early.each { |data| super_receive(data) }
    end
  end

  def receive_message(data)
    @opening_lock.synchronize do
      if @ready_state == ActionCable::Connection::ClientSocket::CONNECTING
        @early_messages << data
      else
        super
      end
    end
  end

  def super_receive(data)
    @event_target.on_message(data) if @ready_state == ActionCable::Connection::ClientSocket::OPEN
  end
end)

ActionCable.server.config.cable = { "adapter" => "async" }
ActionCable.server.config.logger = Logger.new($stderr)
ActionCable.server.config.disable_request_forgery_protection = true
ActionCable.server.config.connection_class = -> { CableConnection }

map "/cable" do
  run ActionCable.server
end
