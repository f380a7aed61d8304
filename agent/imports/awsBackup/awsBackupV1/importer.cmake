# Query-protocol replies (EC2, RDS, Redshift, ElastiCache, Elastic Load Balancing) are XML.
find_package(pugixml REQUIRED)
target_link_libraries(${importer_target} PUBLIC pugixml::pugixml)
