// The sign-up route: POST /htbin/register.py.
#pragma once

#include "bin/server/store_fault_report.h"
#include "src/chain/handler.h"
#include "src/store/store_worker.h"

namespace ruelle {

// The handler that reads the multipart form, builds the User and adds it to the user
// store through `worker`. It always answers: every failure becomes a 200 text/plain reply
// in French, never a failed outcome or a thrown exception. A form past the reader's limits
// (forms::form_limits) gets "Erreur : Formulaire trop volumineux" and its body is read no
// further; any other failure gets "Erreur : " and its text, with each malformed UTF-8
// sequence in that text replaced by U+FFFD, so that the reply is always valid UTF-8.
// A failure of the store (not of the user's own text) is also reported through `faults`.
// The server builds it over store::process_store_worker(); tests give it their own worker.
// REQUIRES: `worker` and `faults` outlive every registration the handler starts.
chain::handler registration_handler(store::store_worker& worker, store_fault_report& faults);

}  // namespace ruelle
