# A certificate authority made for this build alone, and a server certificate for 127.0.0.1 that
# it signs: the TLS test peers serve with it, and a build that trusts it (ORVANIX_TRUST_TEST_CA)
# adds it to the system's authorities for every HTTPS request. A release build does neither.
set(ORVANIX_TEST_TLS_DIR "${CMAKE_BINARY_DIR}/test-tls")
if(NOT EXISTS "${ORVANIX_TEST_TLS_DIR}/bundle.pem")
  find_program(OPENSSL_PROGRAM openssl REQUIRED)
  file(MAKE_DIRECTORY "${ORVANIX_TEST_TLS_DIR}")
  file(WRITE "${ORVANIX_TEST_TLS_DIR}/server.ext" "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
  foreach(step
      "req;-x509;-newkey;rsa:2048;-nodes;-keyout;ca.key;-out;ca.pem;-days;3650;-subj;/CN=Orvanix test CA"
      "req;-newkey;rsa:2048;-nodes;-keyout;server.key;-out;server.csr;-subj;/CN=127.0.0.1"
      "x509;-req;-in;server.csr;-CA;ca.pem;-CAkey;ca.key;-CAcreateserial;-out;server.pem;-days;3650;-extfile;server.ext")
    execute_process(COMMAND ${OPENSSL_PROGRAM} ${step} WORKING_DIRECTORY "${ORVANIX_TEST_TLS_DIR}"
                    RESULT_VARIABLE made OUTPUT_QUIET ERROR_QUIET)
    if(NOT made EQUAL 0)
      message(FATAL_ERROR "openssl could not make the test certificates")
    endif()
  endforeach()
  set(system_authorities "/etc/ssl/certs/ca-certificates.crt")
  set(bundle "")
  if(EXISTS "${system_authorities}")
    file(READ "${system_authorities}" bundle)
  endif()
  file(READ "${ORVANIX_TEST_TLS_DIR}/ca.pem" test_authority)
  file(WRITE "${ORVANIX_TEST_TLS_DIR}/bundle.pem" "${bundle}${test_authority}")
endif()
