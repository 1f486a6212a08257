/*
 * Turns a checkout failure into display text: a refusal or git error speaks for itself, other
 * causes get a prefix.
 */
#include "server/checkout_error.hpp"

namespace tarn_server::checkout {

std::string CheckoutError::message() const {
  switch (kind) {
    case Kind::Refusal: return text;
    case Kind::Git: return git.message();
    case Kind::Io: return "remote checkout I/O: " + text;
    case Kind::Record: return "remote checkout record: " + text;
  }
  return text;
}

}  // namespace tarn_server::checkout
