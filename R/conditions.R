# Errors, warnings and messages about a user's call. They name the
# package's function the user called (the outermost one on the stack), not
# the helper that found the fault, and never the internals between.

user_call <- function() {
  exports <- getNamespaceExports("perturbix")
  for (call in sys.calls()) {
    head <- call[[1]]
    if (is.call(head) && length(head) == 3L &&
        (identical(head[[1]], as.name("::")) ||
         identical(head[[1]], as.name(":::")))) {
      head <- head[[3]]
    }
    if (is.name(head) && as.character(head) %in% exports) return(call)
  }
  NULL
}

abort <- function(message) stop(simpleError(message, user_call()))

warn <- function(message) warning(simpleWarning(message, user_call()))

# A message (suppressible with suppressMessages()) prefixed with the name
# of the function the user called.
note <- function(message) {
  call <- user_call()
  prefix <- if (is.null(call)) "" else paste0(deparse(call[[1]]), ": ")
  base::message(prefix, message)
}

# Refuses arguments that no parameter takes (methods of a generic must
# accept `...`, and a misspelt argument must not vanish into it).
no_dots <- function(...) {
  if (...length()) {
    given <- names(list(...))
    if (is.null(given)) given <- character(...length())
    shown <- ifelse(nzchar(given), given, "an unnamed argument")
    abort(sprintf("unused argument%s: %s", if (length(shown) > 1L) "s" else "",
                  paste(shown, collapse = ", ")))
  }
  invisible(NULL)
}
