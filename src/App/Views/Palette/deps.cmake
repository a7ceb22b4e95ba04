# ICU's relative date formatting for the palette's "3 hours ago" and "yesterday".
target_link_libraries(${LINDRIC_MODULE} PUBLIC ICU::i18n ICU::uc)
