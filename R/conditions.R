# Every error, warning and message of the package is raised here. Each
# names the call the user made: the exported function captures it
# (sys.call(); a method, method_call()) and passes it down to whatever check
# or engine may refuse, so the condition names that call however it was
# made (directly, through do.call() or lapply()), never the internal helper
# that found the fault. The scan's tasks, which may run on another worker,
# raise theirs without a call, and the scan names its own on them
# (with_scan_call()).
#
# Each condition carries a class for its kind, so that callers can catch
# one kind and let the others through:
#   perturbix_error_<kind>, perturbix_error, error, condition
#   perturbix_warning_<kind>, perturbix_warning, warning, condition
#   perturbix_message_<kind>, perturbix_message, message, condition
# The kinds in use:
#   errors    argument (a value of the wrong type, shape or range),
#             labels (cluster labels that cannot be read or matched),
#             data (data or distances whose values are refused: NA, negative
#             dissimilarities, a malformed dist), fit (a clustering fit that
#             cannot be scored), memory (buffers the session cannot hold),
#             parallel (a backend that cannot run the work), clustering (a
#             clustering function that failed or returned no labels), draw
#             (a plot with nothing to draw)
#   warnings  nan (results that hold NaN), empty (a cluster without points),
#             data (data that may not be the fit's), clustering (what a
#             clustering function said)
#   messages  dropped (unused factor levels dropped)

# Raises a condition of `type` ("error", "warning" or "message") and kind
# `kind` about `call`.
signal <- function(type, message, kind, call) {
  classes <- c(paste0("perturbix_", type, "_", kind), paste0("perturbix_", type),
               type, "condition")
  cnd <- structure(list(message = message, call = call), class = classes)
  switch(type,
         error = stop(cnd),
         warning = warning(cnd),
         message = base::message(cnd))
}

abort <- function(message, kind, call) signal("error", message, kind, call)

warn <- function(message, kind, call) signal("warning", message, kind, call)

# A message (suppressible with suppressMessages()) prefixed with the name of
# the function the user called, where the call names one.
note <- function(message, kind, call) {
  name <- call_name(call)
  prefix <- if (is.null(name)) "" else paste0(name, ": ")
  signal("message", paste0(prefix, message, "\n"), kind, call)
}

# The function a call names ("f" or "pkg::f"), or NULL where its head is no
# name (a function object under do.call(), an anonymous function).
call_name <- function(call) {
  if (!is.call(call)) return(NULL)
  head <- call[[1L]]
  if (is.name(head)) return(as.character(head))
  if (is.call(head) && length(head) == 3L &&
      (identical(head[[1L]], as.name("::")) ||
       identical(head[[1L]], as.name(":::")))) {
    return(paste(deparse(head), collapse = ""))
  }
  NULL
}

# The call that reached a method: the generic's call when the method was
# dispatched (the frame just below the method's is then the generic's, whose
# body calls UseMethod(), as dispatch leaves it), else the method's
# own call, when it was called by its full name.
method_call <- function() {
  at <- sys.parent()
  if (at > 1L && is_generic(sys.function(at - 1L))) return(sys.call(at - 1L))
  sys.call(at)
}

is_generic <- function(f) {
  b <- body(f)
  steps <- if (is.call(b) && identical(b[[1L]], as.name("{"))) as.list(b)[-1L] else list(b)
  any(vapply(steps, function(step) {
    is.call(step) && identical(step[[1L]], as.name("UseMethod"))
  }, NA))
}

# Refuses arguments that no parameter takes (methods of a generic must
# accept `...`, and a misspelt argument must not vanish into it).
no_dots <- function(..., call) {
  if (...length()) {
    given <- names(list(...))
    if (is.null(given)) given <- character(...length())
    shown <- ifelse(nzchar(given), given, "an unnamed argument")
    abort(sprintf("unused argument%s: %s", if (length(shown) > 1L) "s" else "",
                  paste(shown, collapse = ", ")), "argument", call)
  }
  invisible(NULL)
}
