# The job and media-pool options are XML documents.
find_package(pugixml REQUIRED)
target_link_libraries(${importer_target} PUBLIC pugixml::pugixml)
