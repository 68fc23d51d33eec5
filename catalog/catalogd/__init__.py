"""Tallowmere's bundled catalog service, object storage and demo-library generator."""
