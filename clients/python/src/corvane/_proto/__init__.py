"""Modules generated from jab.proto when the package is built (jab_pb2, jab_pb2_grpc)."""
