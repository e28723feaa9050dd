# Log-data sealing settings (TARVIK_LOG_DATA_PUBLIC_KEY, TARVIK_LOG_DATA_CONTEXT):
# filled in by the sealing work.
