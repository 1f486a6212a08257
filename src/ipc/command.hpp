#pragma once
// Declares a command: `ipc::command<&body>(decl)` builds, at compile time, the
// command list entry of `body` from its signature. The body's parameters are,
// in order, the UI's arguments (read from the call under the camelCase form of
// the names in `decl.args`) and values the program supplies itself:
//   tarn::AppHandle      the application handle
//   ipc::CallingWindow   the window that made the call
//   ipc::State<S>        the shared service S from the state registry
//   ipc::Channel<M>      an output channel the page opened (an argument)
// Its return type gives the answer: a value (the command cannot fail), void
// (answers null), or std::expected<T, E> where E is IpcError, AppError or
// another error converting to IpcError (answered as the IpcError object),
// std::string (answered as the plain text), or a failure record written in
// its JSON form. An in-place body whose work may wait returns ipc::Deferred of
// such an answer. The UI's bindings wrap every answer as an outcome, also of a
// body that cannot fail, unless `decl.bare_answer` hands the value over as it is.
//
//   // src/app/links.cpp
//   constinit const ipc::CommandEntry kOpenLinkCommand =
//       ipc::command<&open_link_blocking>({.name = "open_link", .args = {"url"}, .run = ipc::RunMode::Blocking});
//
// and one line `&links::kOpenLinkCommand,` in app/command_list.cpp.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/json.hpp"
#include "core/json_record.hpp"
#include "error/ipc_error.hpp"
#include "ipc/call_support.hpp"
#include "ipc/command_entry.hpp"
#include "process/blocking_task.hpp"

namespace tarn::ipc {

inline constexpr std::string_view kMainWindowLabel = "main";

/// The window that holds the calling view.
struct CallingWindow {
  std::string label;
  /// True for the main window.
  bool is_main() const { return label == kMainWindowLabel; }
};

/// A shared service taken from the state registry, never from the call.
template <typename S>
class State {
 public:
  explicit State(std::shared_ptr<S> service) : service_(std::move(service)) {}
  /// The service; never null once read from the registry.
  S& operator*() const { return *service_; }
  S* operator->() const { return service_.get(); }
  /// The shared handle, for keeping the service beyond the call.
  const std::shared_ptr<S>& shared() const { return service_; }

 private:
  std::shared_ptr<S> service_;
};

/// An output channel to a callback that the calling view registered. Its
/// messages are `Message` values sent as bytes.
template <typename M>
class Channel {
 public:
  using Message = M;
  Channel(std::uint32_t id, ChannelSink& sink, std::shared_ptr<EmitGate> gate)
      : id_(id), sink_(&sink), gate_(std::move(gate)) {}
  /// The page's callback id.
  std::uint32_t id() const { return id_; }
  /// Sends one message; false when the page has closed the channel or the
  /// application has ended.
  bool send(std::span<const std::uint8_t> bytes) const {
    bool sent = false;
    (void)gate_->pass([&] { sent = sink_->send(id_, bytes); });
    return sent;
  }
  /// Waits at most `most` while the page has much of this channel's output
  /// to take: false when it still has, true when it has room or is gone.
  bool await_room(std::chrono::milliseconds most) const {
    bool room = true;
    (void)gate_->pass([&] { room = sink_->await_room(id_, most); });
    return room;
  }

 private:
  std::uint32_t id_;
  ChannelSink* sink_;
  std::shared_ptr<EmitGate> gate_;
};

/// What an in-place body returns when part of its work may wait (on a daemon,
/// a socket): the body does on the delivering thread what must happen in call
/// order, and `finish` does the rest as one job on the blocking pool. The call
/// is answered with what `finish` returns, as a blocking body's would be, and
/// the catalogue describes the answer as `R`; the delivering thread goes on
/// with other calls meanwhile.
template <typename R>
struct Deferred {
  std::move_only_function<R()> finish;
};

/// A result that the body has already written as JSON text; answered unchanged
/// and described in the catalogue as `Described`.
template <typename Described>
struct PreparedJson {
  std::string text;
};

/// What a declaration states besides the body's signature.
struct CommandDecl {
  std::string_view name;                                // snake_case, 8 to 33 bytes
  std::array<std::string_view, kMaxArguments> args{};   // snake_case argument names, in parameter order
  RunMode run = RunMode::Task;
  std::string_view doc{};
  std::string_view main_window_only{};                  // the refusal for any window but "main"
  error::IpcErrorKind main_window_kind = error::IpcErrorKind::ChangeRefused;
  std::string_view failed_job_text{};                   // plain-text commands on the blocking pool
  bool bare_answer = false;                             // a body that cannot fail: the UI gets its value unwrapped
  // The text argument passed on byte for byte, NUL included (terminal input);
  // every other text argument becomes a name, path or command and refuses NUL.
  std::string_view raw_text_arg{};
};

namespace detail {

template <typename>
inline constexpr bool kAlwaysFalse = false;

template <typename F>
struct FnTraits;
template <typename R, typename... P>
struct FnTraits<R (*)(P...)> {
  using Result = R;
  using Params = std::tuple<P...>;
};
template <typename R, typename... P>
struct FnTraits<R (*)(P...) noexcept> : FnTraits<R (*)(P...)> {};

template <typename T>
struct IsState : std::false_type {};
template <typename S>
struct IsState<State<S>> : std::true_type {
  using Service = S;
};
template <typename T>
struct IsPrepared : std::false_type {};
template <typename D>
struct IsPrepared<PreparedJson<D>> : std::true_type {
  using Described = D;
};
template <typename T>
struct IsOptionalArg : std::false_type {};
template <typename T>
struct IsOptionalArg<std::optional<T>> : std::true_type {};
template <typename T>
struct IsChannelArg : std::false_type {};
template <typename M>
struct IsChannelArg<Channel<M>> : std::true_type {};

/// True for a parameter that the program supplies, false for a UI argument.
template <typename P>
constexpr bool is_supplied() {
  using D = std::remove_cvref_t<P>;
  return std::is_same_v<D, AppHandle> || std::is_same_v<D, CallingWindow> || IsState<D>::value;
}

template <typename R>
struct Outcome {
  static constexpr bool fallible = false;
  using Ok = R;
  using Err = void;
};
template <typename T, typename E>
struct Outcome<std::expected<T, E>> {
  static constexpr bool fallible = true;
  using Ok = T;
  using Err = E;
};

template <typename R>
struct IsDeferred : std::false_type {
  using Answer = R;
};
template <typename R>
struct IsDeferred<Deferred<R>> : std::true_type {
  using Answer = R;
};
/// What the call is answered with: a deferred body's finished value.
template <typename R>
using AnswerOf = typename IsDeferred<R>::Answer;

template <typename E>
constexpr FailureForm failure_form_of() {
  if constexpr (std::is_void_v<E>) {
    return FailureForm::Never;
  } else if constexpr (blocking_task::ConvertsToIpcError<E>) {
    return FailureForm::IpcError;
  } else if constexpr (std::is_same_v<E, std::string>) {
    return FailureForm::PlainText;
  } else {
    return FailureForm::Record;
  }
}

template <typename T>
TypeDescriptor describe_value() {
  if constexpr (IsPrepared<T>::value) {
    return describe<typename IsPrepared<T>::Described>();
  } else {
    return describe<T>();
  }
}

template <typename R>
TypeDescriptor describe_answer() {
  using O = Outcome<R>;
  if constexpr (O::fallible) {
    return {TypeDescriptor::Form::Result, "Result",
            {describe_value<typename O::Ok>(), describe_error<typename O::Err>()}};
  } else {
    return describe_value<R>();
  }
}

// A body that cannot fail still answers the UI as an outcome, unless its
// declaration hands the value over bare.
template <typename R>
TypeDescriptor describe_wrapped_answer() {
  return {TypeDescriptor::Form::Result, "Result", {describe_value<R>(), describe<error::IpcError>()}};
}

template <typename... P>
constexpr auto argument_describers(std::tuple<P...>*) {
  constexpr std::size_t count = (std::size_t{0} + ... + (is_supplied<P>() ? 0 : 1));
  std::array<DescribeType, count> out{};
  [[maybe_unused]] std::size_t i = 0;
  // if constexpr, so that supplied values are never described.
  (
      [&] {
        if constexpr (!is_supplied<P>()) {
          out[i++] = &describe<std::remove_cvref_t<P>>;
        }
      }(),
      ...);
  return out;
}

/// Position among the UI arguments of parameter I.
template <std::size_t I, typename... P>
constexpr std::size_t argument_index(std::tuple<P...>*) {
  constexpr bool supplied[] = {is_supplied<P>()..., false};
  std::size_t n = 0;
  for (std::size_t k = 0; k < I; ++k) {
    n += supplied[k] ? 0 : 1;
  }
  return n;
}

template <typename T>
std::string write_value(const T& value) {
  if constexpr (IsPrepared<T>::value) {
    return value.text;
  } else {
    return tarn_core::json::to_json(value);
  }
}

template <typename E>
void answer_error_value(Resolver& resolver, E error) {
  if constexpr (blocking_task::ConvertsToIpcError<E>) {
    answer_ipc_error(resolver, to_ipc_error(std::move(error)));
  } else if constexpr (std::is_same_v<E, std::string>) {
    answer_text_failure(resolver, error);
  } else {
    answer_failure(resolver, write_value(error));
  }
}

template <typename R>
void answer_result(Resolver& resolver, R result) {
  if constexpr (Outcome<R>::fallible) {
    if (!result) {
      answer_error_value(resolver, std::move(result.error()));
    } else if constexpr (std::is_void_v<typename Outcome<R>::Ok>) {
      answer_ok(resolver, "null");
    } else {
      answer_ok(resolver, write_value(*result));
    }
  } else {
    answer_ok(resolver, write_value(result));
  }
}

/// Answers a window refusal in the command's failure form.
void answer_refusal(const CommandEntry& entry, Resolver& resolver);
/// Answers an exception that escaped the body, in the command's failure form.
void answer_thrown(const CommandEntry& entry, Resolver& resolver, const std::exception_ptr& thrown);

/// The call's argument object, parsed once, and the first reading failure.
class ArgumentReader {
 public:
  ArgumentReader(const CommandEntry& entry, const Invoke& invoke) : entry_(entry), invoke_(invoke) {}
  /// The value under `key`; null when absent, or when the arguments are no
  /// JSON (then `failure()` is set).
  const tarn_core::json::Value* find(std::string_view key);
  std::string& failure() { return failure_; }

 private:
  const CommandEntry& entry_;
  const Invoke& invoke_;
  std::optional<tarn_core::json::Object> object_;
  std::string failure_;
};

inline constexpr std::string_view kNulRefusal = "text must not contain NUL characters";

/// True when any text in `value` (member names included, at any depth) holds a NUL.
bool holds_nul(const tarn_core::json::Value& value);

template <typename D>
std::optional<D> read_parameter(const CommandEntry& entry, Call& call, ArgumentReader& reader, std::size_t argument) {
  if constexpr (std::is_same_v<D, AppHandle>) {
    return call.app;
  } else if constexpr (std::is_same_v<D, CallingWindow>) {
    return CallingWindow{call.invoke.window_label};
  } else if constexpr (IsState<D>::value) {
    using S = typename IsState<D>::Service;
    auto service = call.app.state.template try_get<S>();
    if (!service) {
      reader.failure() = missing_service_text(TypeName<S>::value, entry.name);
      return std::nullopt;
    }
    return D(std::move(service));
  } else {
    const std::string key = camel_case(entry.arguments[argument].name);
    const tarn_core::json::Value* value = reader.find(key);
    if (!reader.failure().empty()) {
      return std::nullopt;
    }
    if (value == nullptr || (IsOptionalArg<D>::value && value->is_null())) {
      if constexpr (IsOptionalArg<D>::value) {
        return D{};
      } else {
        reader.failure() = invalid_args_text(key, entry.name, missing_key_reason(entry.name, key));
        return std::nullopt;
      }
    }
    if constexpr (IsChannelArg<D>::value) {
      auto text = tarn_core::json::from_value<std::string>(*value);
      if (!text) {
        reader.failure() = invalid_args_text(key, entry.name, text.error().message);
        return std::nullopt;
      }
      auto id = parse_channel_id(*text);
      if (!id) {
        reader.failure() = invalid_channel_text(*text);
        return std::nullopt;
      }
      ChannelSink& sink = call.invoke.channels != nullptr ? *call.invoke.channels : call.app.channels;
      return D(*id, sink, call.app.gate);
    } else {
      // A NUL would cut the text where it meets the system (file names, git,
      // exec); refusing it is the only way the text means what was sent.
      if (!entry.arguments[argument].raw_text && holds_nul(*value)) {
        reader.failure() = invalid_args_text(key, entry.name, kNulRefusal);
        return std::nullopt;
      }
      auto read = tarn_core::json::from_value<D>(*value);
      if (!read) {
        reader.failure() = invalid_args_text(key, entry.name, read.error().message);
        return std::nullopt;
      }
      return std::optional<D>(std::move(*read));
    }
  }
}

template <typename Tuple>
struct Stored;
template <typename... P>
struct Stored<std::tuple<P...>> {
  using type = std::tuple<std::remove_cvref_t<P>...>;
};

template <typename D>
bool read_slot(std::optional<D>& slot, std::optional<D> value) {
  if (value) slot.emplace(std::move(*value));
  return slot.has_value();
}

/// Reads every parameter in order; the first failure ends the reading.
template <auto Fn, std::size_t... I>
std::optional<typename Stored<typename FnTraits<decltype(Fn)>::Params>::type> read_parameters(
    const CommandEntry& entry, Call& call, ArgumentReader& reader, std::index_sequence<I...>) {
  using Params = typename FnTraits<decltype(Fn)>::Params;
  std::tuple<std::optional<std::remove_cvref_t<std::tuple_element_t<I, Params>>>...> slots;
  // Emplaced, not assigned: the application handle holds references.
  bool read = (read_slot(std::get<I>(slots),
                         read_parameter<std::remove_cvref_t<std::tuple_element_t<I, Params>>>(
                             entry, call, reader, argument_index<I>(static_cast<Params*>(nullptr)))) &&
               ...);
  if (!read) {
    return std::nullopt;
  }
  return typename Stored<Params>::type(std::move(*std::get<I>(slots))...);
}

/// Calls the body with the stored values: moved into by-value parameters,
/// lent to reference parameters.
template <auto Fn, typename Values, std::size_t... I>
decltype(auto) apply_body(Values& values, std::index_sequence<I...>) {
  using Params = typename FnTraits<decltype(Fn)>::Params;
  return Fn(static_cast<std::conditional_t<std::is_lvalue_reference_v<std::tuple_element_t<I, Params>>,
                                           std::tuple_element_t<I, Params>,
                                           std::remove_cvref_t<std::tuple_element_t<I, Params>>&&>>(
      std::get<I>(values))...);
}

/// Runs `job` on the blocking pool and answers the call with its outcome.
template <typename R>
void answer_from_pool(const CommandEntry& entry, Call call, std::move_only_function<R()> job) {
  using T = typename Outcome<R>::Ok;
  using E = typename Outcome<R>::Err;
  if constexpr (blocking_task::ConvertsToIpcError<E>) {
    blocking_task::run<T, E>(call.app.runtime, std::move(job),
                             [resolver = std::move(call.resolver)](std::expected<T, error::IpcError> outcome) mutable {
                               answer_result(resolver, std::move(outcome));
                             });
  } else if constexpr (std::is_same_v<E, std::string>) {
    blocking_task::run_job<R>(
        call.app.runtime, std::move(job),
        [resolver = std::move(call.resolver), failed = entry.failed_job_text](std::expected<R, std::string> joined) mutable {
          if (!joined) {
            answer_text_failure(resolver, failed.empty() ? std::string_view(joined.error()) : failed);
          } else {
            answer_result(resolver, std::move(*joined));
          }
        });
  } else if constexpr (std::is_default_constructible_v<E>) {
    // A failure record's default value is its "something else went wrong" form: a failed job answers it.
    blocking_task::run_job<R>(call.app.runtime, std::move(job),
                              [resolver = std::move(call.resolver)](std::expected<R, std::string> joined) mutable {
                                answer_result(resolver, joined ? std::move(*joined) : R(std::unexpect, E{}));
                              });
  } else {
    static_assert(kAlwaysFalse<E>,
                  "a blocking command fails with an error converting to IpcError, a text, or a default failure record");
  }
}

template <auto Fn, typename Values>
void run_blocking(const CommandEntry& entry, Call call, Values values) {
  using R = typename FnTraits<decltype(Fn)>::Result;
  constexpr auto indices = std::make_index_sequence<std::tuple_size_v<Values>>();
  answer_from_pool<R>(entry, std::move(call),
                      [values = std::move(values)]() mutable -> R { return apply_body<Fn>(values, indices); });
}

/// Reads the arguments, checks the window and runs the body where its entry says.
template <auto Fn>
void run_call(const CommandEntry& entry, Call call) {
  using Traits = FnTraits<decltype(Fn)>;
  using R = typename Traits::Result;
  constexpr auto indices = std::make_index_sequence<std::tuple_size_v<typename Traits::Params>>();
  std::optional<std::conditional_t<std::is_void_v<R> || IsDeferred<R>::value, std::monostate, R>> result;
  try {
    ArgumentReader reader(entry, call.invoke);
    auto values = read_parameters<Fn>(entry, call, reader, indices);
    if (!values) {
      answer_text_failure(call.resolver, reader.failure());
      return;
    }
    if (!entry.main_window_only.empty() && call.invoke.window_label != kMainWindowLabel) {
      answer_refusal(entry, call.resolver);
      return;
    }
    if constexpr (Outcome<R>::fallible) {
      if (entry.run == RunMode::Blocking) {
        run_blocking<Fn>(entry, std::move(call), std::move(*values));
        return;
      }
    }
    if constexpr (IsDeferred<R>::value) {
      // The in-place part first: should it throw, the call still holds its resolver.
      R deferred = apply_body<Fn>(*values, indices);
      answer_from_pool<AnswerOf<R>>(entry, std::move(call), std::move(deferred.finish));
      return;
    } else if constexpr (std::is_void_v<R>) {
      apply_body<Fn>(*values, indices);
    } else {
      result.emplace(apply_body<Fn>(*values, indices));
    }
  } catch (...) {
    answer_thrown(entry, call.resolver, std::current_exception());
    return;
  }
  if constexpr (std::is_void_v<R>) {
    answer_ok(call.resolver, "null");
  } else if constexpr (!IsDeferred<R>::value) {
    answer_result(call.resolver, std::move(*result));
  }
}

/// The handler of every entry: in place, or moved into a task.
template <auto Fn>
void handle(const CommandEntry& entry, Call call) {
  if (entry.run == RunMode::InPlace) {
    run_call<Fn>(entry, std::move(call));
    return;
  }
  Runtime& runtime = call.app.runtime;
  runtime.spawn([entry, call = std::move(call)]() mutable { run_call<Fn>(entry, std::move(call)); });
}

// Reached only in constant evaluation of a faulty declaration: the build fails there.
inline void declaration_fault(const char*) {}

constexpr bool is_command_name(std::string_view name) {
  if (name.size() < 8 || name.size() > 33) {
    return false;
  }
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) {
      return false;
    }
  }
  return true;
}

}  // namespace detail

/// The list entry of the command whose body is `Fn`. The build fails when the
/// name is no snake_case name of 8 to 33 bytes, when `decl.args` does not name
/// each UI argument of `Fn`, when a blocking or deferred body cannot fail, when
/// a body that is not in place defers, or when a window refusal has no failure
/// form to be answered in.
template <auto Fn>
consteval CommandEntry command(CommandDecl decl) {
  using Traits = detail::FnTraits<decltype(Fn)>;
  using R = detail::AnswerOf<typename Traits::Result>;
  using O = detail::Outcome<R>;
  constexpr bool deferred = detail::IsDeferred<typename Traits::Result>::value;
  constexpr auto describers = detail::argument_describers(static_cast<typename Traits::Params*>(nullptr));

  if (!detail::is_command_name(decl.name)) {
    detail::declaration_fault("command names are snake_case, 8 to 33 bytes");
  }
  std::size_t named = 0;
  while (named < decl.args.size() && !decl.args[named].empty()) {
    ++named;
  }
  if (named != describers.size()) {
    detail::declaration_fault("`args` must name every argument the UI sends, in parameter order");
  }
  if (!decl.raw_text_arg.empty() &&
      std::find(decl.args.begin(), decl.args.begin() + named, decl.raw_text_arg) == decl.args.begin() + named) {
    detail::declaration_fault("`raw_text_arg` must name one of `args`");
  }
  if (decl.run == RunMode::Blocking && !O::fallible) {
    detail::declaration_fault("a blocking body answers std::expected");
  }
  if (deferred && (decl.run != RunMode::InPlace || !O::fallible)) {
    detail::declaration_fault("a deferred answer is an in-place body's, and finishes with std::expected");
  }
  constexpr FailureForm form = detail::failure_form_of<typename O::Err>();
  if (!decl.main_window_only.empty() && form != FailureForm::IpcError && form != FailureForm::PlainText) {
    detail::declaration_fault("a main-window-only command fails with an IpcError or a text");
  }

  CommandEntry entry{};
  entry.name = decl.name;
  entry.doc = decl.doc;
  entry.run = decl.run;
  entry.failure = form;
  for (std::size_t i = 0; i < describers.size(); ++i) {
    entry.arguments[i] = ArgumentInfo{decl.args[i], describers[i], decl.args[i] == decl.raw_text_arg};
  }
  entry.argument_count = describers.size();
  if (decl.bare_answer && O::fallible) {
    detail::declaration_fault("only a body that cannot fail answers bare");
  }
  if constexpr (O::fallible) {
    entry.result = &detail::describe_answer<R>;
  } else if (!decl.bare_answer) {
    entry.result = &detail::describe_wrapped_answer<R>;
  } else if constexpr (!std::is_void_v<R>) {
    entry.result = &detail::describe_answer<R>;
  }
  entry.main_window_only = decl.main_window_only;
  entry.main_window_kind = decl.main_window_kind;
  entry.failed_job_text = decl.failed_job_text;
  entry.handler = &detail::handle<Fn>;
  return entry;
}

}  // namespace tarn::ipc
