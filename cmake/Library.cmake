include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The conduit as hosts load it: one shared library of every floor from the platform up to the data classes. It is
# made of the floors' own objects, so the unit tests keep linking the static floors and nothing is compiled twice.
# Linking the floors as well brings their include folders and the system libraries they need; their archives add
# nothing, since the objects already define every symbol in them.
set(CONDUIT_LIBRARY_FLOORS
    conduit_platform conduit_support conduit_async conduit_services conduit_calcore
    conduit_context conduit_records conduit_vobject conduit_engine conduit_dataclasses)
list(TRANSFORM CONDUIT_LIBRARY_FLOORS PREPEND "$<TARGET_OBJECTS:" OUTPUT_VARIABLE objects)
list(TRANSFORM objects APPEND ">")
add_library(conduit_library SHARED ${objects})
add_library(conduit::conduit ALIAS conduit_library)
target_link_libraries(conduit_library PRIVATE ${CONDUIT_LIBRARY_FLOORS})
# The headers speak C++20, so a host needs it too.
target_compile_features(conduit_library PUBLIC cxx_std_20)
target_include_directories(conduit_library PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/modules>
                                                  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/conduit>)
# A symbol that only a floor outside the library defines is a mistake to find here, not in the host that loads it.
# Under the sanitizers their runtime may come with the program instead.
if(NOT CONDUIT_SANITIZERS)
  target_link_options(conduit_library PRIVATE -Wl,--no-undefined)
endif()
set_target_properties(conduit_library PROPERTIES
    OUTPUT_NAME conduit EXPORT_NAME conduit VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})

# The headers a host includes: the interfaces of api/, the entry points of the floors that a host calls, and every
# header of the conduit that these include in turn, found by following their includes.
set(CONDUIT_PUBLIC_HEADERS
    backend/support/Crash.h
    backend/synchro/CALCore/CALEventExploder.h
    backend/support/ErrorDomains.h
    backend/support/Log.h
    backend/support/SyncErrors.h
    backend/synchro/context/SyncSettings.h
    backend/synchro/dataclasses/DataClasses.h
    backend/synchro/engine/EngineClasses.h
    backend/synchro/engine/KYVSyncFormatter.h
    backend/synchro/engine/PhoneClasses.h
    backend/synchro/engine/SyncConduitManager.h
    backend/synchro/engine/SyncNotification.h
    backend/synchro/records/KYVSyncDataClassHelper.h
    backend/synchro/records/filters/CalendarFilters.h
    backend/synchro/records/filters/RecordFilterClasses.h)
file(GLOB api_headers RELATIVE ${PROJECT_SOURCE_DIR}/modules CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/modules/api/*.h)
file(GLOB platform_headers RELATIVE ${PROJECT_SOURCE_DIR}/modules CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/modules/platform/*.h)
list(APPEND CONDUIT_PUBLIC_HEADERS ${api_headers} ${platform_headers})

# conduit_header_closure(<variable> <header>...): the headers given and all the conduit's headers they include.
function(conduit_header_closure variable)
  set(found)
  set(pending ${ARGN})
  while(pending)
    list(POP_FRONT pending header)
    if(header IN_LIST found OR NOT EXISTS ${PROJECT_SOURCE_DIR}/modules/${header})
      continue()
    endif()
    list(APPEND found ${header})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/modules/${header})
    file(STRINGS ${PROJECT_SOURCE_DIR}/modules/${header} includes REGEX "^#include \"")
    list(TRANSFORM includes REPLACE "^#include \"([^\"]+)\".*" "\\1")
    list(APPEND pending ${includes})
  endwhile()
  set(${variable} ${found} PARENT_SCOPE)
endfunction()

conduit_header_closure(installed_headers ${CONDUIT_PUBLIC_HEADERS})
foreach(header IN LISTS installed_headers)
  cmake_path(GET header PARENT_PATH folder)
  install(FILES modules/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/conduit/${folder} COMPONENT development)
endforeach()

install(TARGETS conduit_library EXPORT conduit
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
install(EXPORT conduit NAMESPACE conduit:: FILE conduitTargets.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/conduit COMPONENT development)
configure_package_config_file(cmake/conduitConfig.cmake.in ${PROJECT_BINARY_DIR}/conduitConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/conduit)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/conduitConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/conduitConfig.cmake ${PROJECT_BINARY_DIR}/conduitConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/conduit COMPONENT development)
