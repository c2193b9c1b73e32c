# AddressSanitizer and UndefinedBehaviorSanitizer for the whole build when asked.
if(KIVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # A program exports its copies of the standard library's inline members whenever a shared
  # library it loads carries the same ones, and the dynamic linker then binds that library's calls
  # to the program's copies. JavaScriptCore and WebKit are built without RTTI, so the program's
  # instrumented shared_ptr code run on their objects (JSC::VM's destructor releasing its own
  # shared pointers) fails the vptr check. Hidden inline members keep each library on its own.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden>)
endif()

# ThreadSanitizer instead (preset "tsan"); it cannot be combined with AddressSanitizer.
option(KIVO_TSAN "Build with ThreadSanitizer" OFF)
if(KIVO_TSAN)
  if(KIVO_SANITIZE)
    message(FATAL_ERROR "KIVO_TSAN and KIVO_SANITIZE exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden>)
endif()
# JavaScriptCore suspends its threads with signals, which ThreadSanitizer delays until the
# receiving thread next enters instrumented code: the web-view host's tests deadlock under it.
set(KIVO_TSAN_EXCLUDED_TESTS host)
