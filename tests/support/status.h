// EXPECT_STATUS: a gRPC status checked for its code and its exact message, the
// published contract of a method's answer, in one row of a test.
#ifndef CORVANE_TESTS_SUPPORT_STATUS_H_
#define CORVANE_TESTS_SUPPORT_STATUS_H_

#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <string>

#define EXPECT_STATUS(status, expected_code, expected_message)    \
  do {                                                            \
    const grpc::Status& s_ = (status);                            \
    EXPECT_EQ(s_.error_code(), grpc::StatusCode::expected_code);  \
    EXPECT_EQ(s_.error_message(), std::string(expected_message)); \
  } while (0)

#endif  // CORVANE_TESTS_SUPPORT_STATUS_H_
